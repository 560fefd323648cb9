# Shared by the scripts that configure a build; sourced, not run.

# generator_for DIR: sets GENERATOR to the -G option for configuring DIR: Ninja when there is
# one, else Makefiles; nothing for a directory configured before, which keeps its generator
# (cmake refuses to switch).
generator_for() {
  GENERATOR=()
  [[ -f $1/CMakeCache.txt ]] && return
  if command -v ninja >/dev/null; then
    GENERATOR=(-G Ninja)
  else
    GENERATOR=(-G "Unix Makefiles")
  fi
}
