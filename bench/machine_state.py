"""The state of the machine that the benchmark's figures depend on: how free memory is set
before each timed command, what the device under the build folder writes, and the settings
that decide both.

Free memory. On a virtual machine with free page reporting the guest hands freed blocks back to
the host a while after they are freed (page_reporting_delay_ms), and the first touch of such a
block is a fault the host serves, far slower than the touch of a block still backed. A command
that allocates memory (the page cache of a file it writes) is fast or slow by what ran in the
seconds before it, so every timed command starts from one of two states set just before it:
  - settled: a sync, then SETTLE_SECONDS of rest, longer than the reporting delay: what a
    machine that has been idle a moment gives;
  - primed: a sync, then a few GiB of new memory faulted in and freed at once (more than the
    command will write): free blocks the host still backs, what a machine gives just after
    another program let memory go.
"""

import gzip
import mmap
import os
import time

MIB = 1024 * 1024
GIB = 1024 * MIB
STATES = ("settled", "primed")
SETTLE_SECONDS = 3.0
PRIME_MARGIN_BYTES = GIB
FILL_CHUNK_BYTES = 64 * MIB
SECTOR_BYTES = 512
# How long the device may take to complete writes still in flight when a command ends.
IN_FLIGHT_WAIT_SECONDS = 2.0
PAGE_REPORTING_PARAMETERS = "/sys/module/page_reporting/parameters"
BALLOON_DEVICES = "/sys/bus/virtio/drivers/virtio_balloon"
# The virtio balloon's feature bit for free page reporting (VIRTIO_BALLOON_F_REPORTING).
BALLOON_REPORTING_FEATURE = 5


def new_memory(byte_count):
    """byte_count bytes of anonymous memory, every page faulted in (written), in 2 MiB pages
    where the kernel gives them. The caller closes the mapping."""
    memory = mmap.mmap(-1, byte_count, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    if hasattr(mmap, "MADV_HUGEPAGE"):
        memory.madvise(mmap.MADV_HUGEPAGE)
    zeros = bytes(min(FILL_CHUNK_BYTES, byte_count))
    for offset in range(0, byte_count, len(zeros)):
        count = min(len(zeros), byte_count - offset)
        memory[offset:offset + count] = zeros[:count]
    return memory


def set_state(state, command_bytes):
    """Sets free memory to the named state (one of STATES) just before a timed command that
    writes command_bytes; the primed state faults in and frees PRIME_MARGIN_BYTES more."""
    os.sync()
    if state == "settled":
        time.sleep(SETTLE_SECONDS)
    elif state == "primed":
        new_memory(command_bytes + PRIME_MARGIN_BYTES).close()
    else:
        raise ValueError(state)


def timed_fault_in(byte_count):
    """Seconds to fault in byte_count bytes of new memory; the memory is freed again."""
    start = time.perf_counter()
    memory = new_memory(byte_count)
    elapsed = time.perf_counter() - start
    memory.close()
    return elapsed


def timed_memcpy(byte_count):
    """Seconds of one copy of byte_count bytes between two blocks of memory both already faulted
    in: the machine's limit for moving the bytes of a write once."""
    source, destination = new_memory(byte_count), new_memory(byte_count)
    try:
        start = time.perf_counter()
        destination[0:byte_count] = source  # one memcpy
        return time.perf_counter() - start
    finally:
        source.close()
        destination.close()


class DiskWrites:
    """Bytes the block device under a folder has written, from /proc/diskstats. The count is
    the device's: what other processes have written back meanwhile is in it too."""

    def __init__(self, folder):
        device = os.stat(folder).st_dev
        self.key = (os.major(device), os.minor(device))
        if self.fields() is None:
            raise RuntimeError("the device %d:%d under %s is not in /proc/diskstats"
                               % (self.key + (folder,)))
        self.name = self.fields()[2]

    def fields(self):
        with open("/proc/diskstats") as stats:
            for line in stats:
                fields = line.split()
                if (int(fields[0]), int(fields[1])) == self.key:
                    return fields
        return None

    def written(self):
        """Bytes written so far, once the writes in flight have completed (or the wait for
        them has run out)."""
        deadline = time.monotonic() + IN_FLIGHT_WAIT_SECONDS
        fields = self.fields()
        while int(fields[11]) != 0 and time.monotonic() < deadline:
            time.sleep(0.01)
            fields = self.fields()
        return int(fields[9]) * SECTOR_BYTES


def read_text(path, default=None):
    try:
        with open(path) as source:
            return source.read().strip()
    except OSError:
        return default


def kernel_command_line_value(name):
    for word in (read_text("/proc/cmdline") or "").split():
        key, equals, value = word.partition("=")
        if equals and key == name:
            return value
    return None


def kernel_config_value(name):
    try:
        with gzip.open("/proc/config.gz", "rt") as config:
            for line in config:
                if line.startswith(name + "="):
                    return line.strip().partition("=")[2]
                if line.startswith("# %s is not set" % name):
                    return "n"
    except OSError:
        return None
    return None


def free_page_reporting():
    """Whether freed memory goes back to the host, and the reporting's parameters."""
    features = [read_text(os.path.join(BALLOON_DEVICES, name, "features"), "")
                for name in (os.listdir(BALLOON_DEVICES) if os.path.isdir(BALLOON_DEVICES)
                             else []) if name.startswith("virtio")]
    reporting = any(len(bits) > BALLOON_REPORTING_FEATURE and bits[BALLOON_REPORTING_FEATURE]
                    == "1" for bits in features)
    if not features:
        state = "no virtio balloon device"
    else:
        state = "on (virtio balloon)" if reporting else "off (the virtio balloon does not report)"
    parameters = []
    if os.path.isdir(PAGE_REPORTING_PARAMETERS):
        for name in sorted(os.listdir(PAGE_REPORTING_PARAMETERS)):
            value = read_text(os.path.join(PAGE_REPORTING_PARAMETERS, name))
            if value is not None:
                parameters.append("%s=%s" % (name, value))
    return state + (", " + " ".join(parameters) if parameters else "")


def init_on_alloc():
    """Whether the kernel zeroes every page it allocates, and where that was read."""
    given = kernel_command_line_value("init_on_alloc")
    if given is not None:
        return "%s (kernel command line)" % ("on" if given in ("1", "on", "y") else "off")
    default = kernel_config_value("CONFIG_INIT_ON_ALLOC_DEFAULT_ON")
    if default is not None:
        return "%s (kernel default, CONFIG_INIT_ON_ALLOC_DEFAULT_ON=%s)" % (
            "on" if default == "y" else "off", default)
    return "not known (neither the kernel command line nor /proc/config.gz says)"


def mount_of(folder):
    """(mount point, file system type, its options) of the mount that holds the folder."""
    folder = os.path.realpath(folder)
    best = None
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            before, _, after = line.partition(" - ")
            fields, tail = before.split(), after.split()
            point = fields[4].replace("\\040", " ")
            inside = folder == point or folder.startswith(point.rstrip("/") + "/")
            if inside and (best is None or len(point) >= len(best[0])):
                best = (point, tail[0], fields[5] + "," + tail[2])
    return best


def settings(folder, disk):
    """The settings that decide the figures, as (name, value) lines."""
    point, kind, options = mount_of(folder)
    huge_pages = read_text("/sys/kernel/mm/transparent_hugepage/enabled", "not known")
    defrag = read_text("/sys/kernel/mm/transparent_hugepage/defrag", "not known")
    return [
        ("kernel", os.uname().release),
        ("free page reporting", free_page_reporting()),
        ("init_on_alloc", init_on_alloc()),
        ("transparent huge pages", "enabled %s, defrag %s" % (huge_pages, defrag)),
        ("build folder's mount", "%s on %s (%s), device %s, options %s"
         % (kind, point, folder, disk.name, options)),
        ("write-back of dirty pages", " ".join(
            "%s=%s" % (name, read_text("/proc/sys/vm/" + name, "not known"))
            for name in ("dirty_background_ratio", "dirty_ratio", "dirty_expire_centisecs"))),
        ("memory states", "settled: sync, then %.0f s of rest; primed: sync, then %d GiB more "
         "than the command writes faulted in and freed"
         % (SETTLE_SECONDS, PRIME_MARGIN_BYTES // GIB)),
    ]
