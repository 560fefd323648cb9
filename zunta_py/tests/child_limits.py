"""Source that a child process runs to cap its own address space: `address_space()` is what
it maps now, `cap(extra)` allows that much more, `lift()` removes the cap."""

ADDRESS_SPACE_SOURCE = """
import resource
def address_space():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
def cap(extra):
    limit = address_space() + extra
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
def lift():
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
"""
