"""The build backend pip uses for this tree (named in pyproject.toml): builds the module through
the project's CMake build, for the interpreter that runs the backend, and packs it as a wheel.

It needs nothing beyond the standard library, so `pip install .` works without a package index
and without setuptools or wheel, on every interpreter: with or without --no-build-isolation.
Build directories go under ZUNTA_BUILD_ROOT (default <repo>/build), one per interpreter tag.
"""

import base64
import hashlib
import io
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent


def project_metadata():
    return project_table((ROOT / "pyproject.toml").read_text(encoding="utf-8"))


def project_table(toml_text):
    """The [project] table of a pyproject.toml whose values there are plain strings, which a few
    lines read; Python 3.10 has no TOML reader of its own."""
    table, section = {}, None
    for number, line in enumerate(toml_text.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            section = line
            continue
        if section != "[project]":
            continue
        key, equals, value = (part.strip() for part in line.partition("="))
        if not equals or len(value) < 2 or value[0] != '"' or value[-1] != '"' or "\\" in value:
            raise ValueError(f"pyproject.toml:{number}: only key = \"text\" is read in [project]")
        table[key] = value[1:-1]
    return table


def metadata_text(project):
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project.get('description', '')}",
    ]
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    text = "\n".join(lines) + "\n"
    if "readme" in project:
        text += "Description-Content-Type: text/markdown\n\n"
        text += (ROOT / project["readme"]).read_text(encoding="utf-8")
    return text


def wheel_tag():
    """Interpreter, ABI and platform of the running CPython, as in its wheels' names."""
    version = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{version}-{version}{sys.abiflags}-{platform}"


def build_module(tag):
    build_dir = pathlib.Path(os.environ.get("ZUNTA_BUILD_ROOT") or ROOT / "build") / f"pip-{tag}"
    configure = [
        "cmake", "-S", str(ROOT), "-B", str(build_dir),
        "-DCMAKE_BUILD_TYPE=Release",
        f"-DPython3_EXECUTABLE={sys.executable}",
        "-DZUNTA_PYTHON_MODULE=ON", "-DZUNTA_TESTS=OFF", "-DZUNTA_BENCHMARKS=OFF",
    ]
    # A directory configured before keeps its generator: cmake refuses to switch.
    if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
        configure += ["-G", "Ninja"]
    # pip shows the backend's output only on failure or with -v; it all goes to stderr there.
    subprocess.check_call(configure, stdout=sys.stderr)
    jobs = str(os.cpu_count() or 1)
    subprocess.check_call(
        ["cmake", "--build", str(build_dir), "--target", "zunta_py", "-j", jobs], stdout=sys.stderr
    )
    built = sorted((build_dir / "python").glob("zunta_py*.so"))
    if len(built) != 1:
        raise RuntimeError(f"expected one module in {build_dir / 'python'}, found {built}")
    return built[0]


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def write_wheel(wheel_directory, payload):
    """Packs `payload` (name in the wheel: bytes) with the project's metadata as this
    interpreter's wheel; gives the wheel's file name."""
    project = project_metadata()
    tag = wheel_tag()
    distribution = f"{project['name']}-{project['version']}"
    info = f"{distribution}.dist-info"
    files = dict(payload)
    files[f"{info}/METADATA"] = metadata_text(project).encode()
    files[f"{info}/WHEEL"] = (
        f"Wheel-Version: 1.0\nGenerator: zunta_py pip_backend\nRoot-Is-Purelib: false\n"
        f"Tag: {tag}\n"
    ).encode()
    record = [record_line(name, data) for name, data in files.items()] + [f"{info}/RECORD,,"]
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()

    wheel_name = f"{distribution}-{tag}.whl"
    with zipfile.ZipFile(pathlib.Path(wheel_directory) / wheel_name, "w") as wheel:
        for name, data in files.items():
            entry = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            entry.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
    return wheel_name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    module = build_module(wheel_tag())
    return write_wheel(wheel_directory, {module.name: module.read_bytes()})


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """An editable install: the module stays in its build directory, which a .pth file puts on
    the path, so a rebuild there (`cmake --build DIR --target zunta_py`, or the same pip
    command again) is what the next import loads."""
    module = build_module(wheel_tag())
    return write_wheel(wheel_directory, {"zunta_py_editable.pth": f"{module.parent}\n".encode()})


def left_out_of_sources(relative):
    """Build products and version control, as .gitignore leaves them out, and the PKG-INFO of an
    unpacked source archive (a fresh one is written)."""
    top = relative.parts[0]
    if top in (".git", "dist", "_skbuild", "PKG-INFO"):
        return True
    if top.startswith("build") and (ROOT / top).is_dir():
        return True
    return any(
        part == "__pycache__" or part.endswith((".so", ".pyc", ".egg-info"))
        for part in relative.parts
    )


def source_files():
    """The tree's files, relative to its root."""
    for path in sorted(ROOT.rglob("*")):
        relative = path.relative_to(ROOT)
        if path.is_file() and not left_out_of_sources(relative):
            yield relative


def build_sdist(sdist_directory, config_settings=None):
    project = project_metadata()
    distribution = f"{project['name']}-{project['version']}"
    archive_name = f"{distribution}.tar.gz"
    with tarfile.open(pathlib.Path(sdist_directory) / archive_name, "w:gz") as archive:
        info = metadata_text(project).encode()
        entry = tarfile.TarInfo(f"{distribution}/PKG-INFO")
        entry.size = len(info)
        entry.mode = 0o644
        archive.addfile(entry, io.BytesIO(info))
        for relative in source_files():
            archive.add(ROOT / relative, arcname=f"{distribution}/{relative}", recursive=False)
    return archive_name
