"""What a boot of the test platform must show, from its debug log, its serial log and
QEMU's trace. Each check is one named result; the runner counts them.

The hardware facts are written here as literals, the test's independent copy: q35's LPC
bridge at bus 0, device 31, function 0 answers device identifier 0x2918 at configuration
offset 2, which lies at offset 0xF8002 of the configuration window (bus << 20 | device
<< 15 | function << 12 | register); the window is q35's pcie-mmcfg-mmio region, which
the platform module opens at 0xB0000000, and the test's segment table gives that base
for segment 0. QEMU's trace gives the physical address, so 0xB00F8002 is the base the
PCD gave plus that offset.
"""
import re

from boot_log import TraceLog

STRAP_READER = "94BCFDBD-15B6-4DD8-ABA2-539FD2570D69"
PAD_ARM = "7630C78D-F0DC-4A17-A82B-C5AE9E6DA1D2"
CONFIG_WINDOW_REGION = "pcie-mmcfg-mmio"
# (kind, region, physical address, value, size): the hub's device identifier, 16 bits.
HUB_ID_READ = ("read", CONFIG_WINDOW_REGION, 0xB00F8002, 0x2918, 2)
# A hub of no known family is never cached: StrapReader reads the identifier again for
# each of its six pad configurations (twice: the pad check and the family check) and
# each of its six pad reads; PadArm for its pad check and its family check.
STRAP_READER_HUB_READS = 18
PAD_ARM_HUB_READS = 2

END_OF_PEI = re.compile(
    r"StrapTestObserver: end of PEI: board-id token 0x([0-9A-F]+) value 0x([0-9A-F]+); "
    r"board-id-preset token 0x([0-9A-F]+) value 0x([0-9A-F]+); "
    r"pcie-base token 0x([0-9A-F]+) value 0x([0-9A-F]+); segment-table token 0x([0-9A-F]+) size (\d+) "
    r"entry0 0x([0-9A-F]+)")
# The test platform's PCD defaults (make-platform): the board identifiers 0 and 0x5A, the
# PCI Express base of last resort 0xE0000000, the segment table of 32 bytes whose entry 0
# is 0xB0000000.
PRESET_BOARD_ID = 0x5A
BOARD_ID_SET = re.compile(r"StrapTestObserver: Set token 0x([0-9A-F]+) value 0x([0-9A-F]+) size (\d+)")


class Checks:
    def __init__(self, name):
        self.name = name
        self.results = []

    def check(self, what, ok, detail=""):
        self.results.append((f"{self.name}: {what}", bool(ok), "" if ok else detail))


def _device_accesses(accesses):
    return [(a.kind, a.region, a.address, a.value, a.size) for a in accesses]


# The PEI Foundation's line for each volume it takes in, and where routes 2 and 3 put
# the modules' volume: route 2 inside the PEI volume, which OVMF's SEC unpacks to
# 0x820000 (0xE0000 bytes), route 3 at its own flash region, 0xFFC84000.
VOLUME_LINE = re.compile(r"The \d+th FV start address is 0x([0-9A-F]+), size is 0x([0-9A-F]+)")
ROUTE_VOLUMES = {
    2: ("the Foundation takes in the volume-image file's volume, inside the PEI volume",
        lambda base, size: 0x820000 <= base < 0x900000 and size == 0x1000),
    3: ("the Foundation takes in the reported volume at 0xFFC84000",
        lambda base, size: base == 0xFFC84000 and size == 0x1000),
}


def check_boot(checks, boot, tokens, preset, debug_build=True, route=1):
    """tokens: meaning -> the number scripts/platform-tokens found (board-id-preset: the
    preset board identifier's); preset: the modules were given the preset board
    identifier, so StrapReader must leave it alone; route: how they came in."""
    console, serial = boot.text("debugcon.log"), boot.text("serial.log")
    trace = TraceLog(boot.text("trace.log"))

    checks.check("DXE reached (BdsDxe on the serial port)", boot.reached_dxe, boot.error or "no BdsDxe line")
    checks.check("no ASSERT", "ASSERT" not in console,
                 next((l for l in console.splitlines() if "ASSERT" in l), ""))
    checks.check("no CPU exception", "Exception Type" not in console and "Exception Type" not in serial,
                 "an exception dump in the log")

    report = END_OF_PEI.search(console)
    checks.check("the observer reports at the end of PEI", report, "no end-of-PEI line")
    if report:
        numbers = [int(report.group(i), 16) for i in (1, 3, 5, 7)]
        expected = [tokens[m] for m in ("board-id", "board-id-preset", "pcie-base", "segment-table")]
        checks.check("the PCDs' token numbers are the ones platform-tokens found", numbers == expected,
                     f"observer {numbers}, platform-tokens {expected}")
        checks.check("board identifiers at the end of PEI: 0 and the preset 0x5A",
                     (int(report.group(2), 16), int(report.group(4), 16)) == (0, PRESET_BOARD_ID), report.group(0))
        checks.check("PCI Express base and segment table unchanged",
                     int(report.group(6), 16) == 0xE0000000 and report.group(8) == "32"
                     and int(report.group(9), 16) == 0xB0000000, report.group(0))

    sets = [tuple(int(g, 16 if i < 2 else 10) for i, g in enumerate(m.groups())) for m in BOARD_ID_SET.finditer(console)]
    if preset:
        checks.check("nothing sets either board identifier (StrapReader was given the preset one)", sets == [],
                     f"sets seen: {sets}")
    else:
        checks.check("StrapReader's Set8 reaches the board identifier PCD (value 0: the hub's family is unknown)",
                     sets == [(tokens["board-id"], 0, 1)], f"sets seen: {sets}")

    if route in ROUTE_VOLUMES:
        what, fits = ROUTE_VOLUMES[route]
        volumes = [(int(m.group(1), 16), int(m.group(2), 16)) for m in VOLUME_LINE.finditer(console)]
        checks.check(what, any(fits(*v) for v in volumes), f"volumes: {[(hex(b), hex(n)) for b, n in volumes]}")
    if debug_build:
        check_module_traffic(checks, console, trace, preset)
    else:
        check_release_traffic(checks, trace)


ASSERT_MARKER = b"ASSERT "
# The store module's check of a token number against its database (its source line in
# Debian's edk2 2022.11).
STORE_RANGE_ASSERT = re.compile(
    r"ASSERT \S*MdeModulePkg/Universal/PCD/Pei/Service\.c\(\d+\): TokenNumber \+ 1 < \(LocalTokenCount \+ 1\)")


def check_unpatched_boot(checks, boot):
    """The modules with the numbers they were delivered with: StrapReader's first store
    call, Get8(0x7D), lies beyond this platform's database, and a DEBUG store halts
    there, before PadArm is dispatched."""
    console = boot.text("debugcon.log")
    strap = console.find(f"Loading PEIM {STRAP_READER}")
    halt = STORE_RANGE_ASSERT.search(console)
    checks.check("StrapReader's first store call halts the boot at the store's range ASSERT",
                 strap >= 0 and halt is not None and halt.start() > strap,
                 next((l for l in console.splitlines() if "ASSERT" in l), "no ASSERT"))
    checks.check("PadArm is never dispatched, and DXE is not reached",
                 f"Loading PEIM {PAD_ARM}" not in console and not boot.reached_dxe, "it went on")


def check_release_traffic(checks, trace):
    """A RELEASE build writes no Foundation lines: the observer's own lines mark the
    modules' turns. StrapReader runs between the observer's first line and its Set8,
    PadArm after that and before the end of PEI (the DXE phase after it reads the
    window too)."""
    text = trace.text
    watching = text.find("StrapTestObserver: watching")
    board_id_set = text.find("StrapTestObserver: Set token")
    end_of_pei = text.find("StrapTestObserver: end of PEI")
    if min(watching, board_id_set, end_of_pei) < 0:
        checks.check("the observer's lines are in the trace", False, "a line is missing")
        return
    window = [a for a in trace.accesses if a.region == CONFIG_WINDOW_REGION]
    strap = [a for a in window if watching < a.position <= board_id_set]
    arm = [a for a in window if board_id_set < a.position <= end_of_pei]
    checks.check("StrapReader's window accesses before its Set8: the hub's identifier",
                 _device_accesses(strap) == [HUB_ID_READ] * STRAP_READER_HUB_READS, f"{_device_accesses(strap)}")
    checks.check("PadArm's window accesses: the hub's identifier, no write",
                 _device_accesses(arm) == [HUB_ID_READ] * PAD_ARM_HUB_READS, f"{_device_accesses(arm)}")


def check_module_traffic(checks, console, trace, preset):
    spans = trace.module_spans()
    for guid, module in ((STRAP_READER, "StrapReader"), (PAD_ARM, "PadArm")):
        checks.check(f"{module} loaded (Loading PEIM {guid})", f"Loading PEIM {guid}" in console, "not in the debug log")
        checks.check(f"{module} dispatched once", len(spans.get(guid, [])) == 1, f"{len(spans.get(guid, []))} times")
    if len(spans.get(STRAP_READER, [])) != 1 or len(spans.get(PAD_ARM, [])) != 1:
        return
    strap = trace.accesses_in(spans[STRAP_READER][0])
    arm = trace.accesses_in(spans[PAD_ARM][0])
    expected_strap = [HUB_ID_READ] * (0 if preset else STRAP_READER_HUB_READS)
    checks.check("StrapReader makes no device access (board identifier preset)" if preset
                 else "StrapReader's device accesses: the hub's identifier through the segment table's base",
                 _device_accesses(strap) == expected_strap, f"{_device_accesses(strap)}")
    checks.check("PadArm's device accesses: the hub's identifier through the segment table's base, no pad write",
                 _device_accesses(arm) == [HUB_ID_READ] * PAD_ARM_HUB_READS, f"{_device_accesses(arm)}")
