"""Boots a firmware code image in QEMU's q35 machine with SMM and its secure flash, as the
test platform needs, and records the debug port, the serial port and QEMU's own trace of
device reads and writes, until the DXE phase's boot manager speaks on the serial port.

The trace covers the PEI phase only: once the observer module reports the end of PEI,
the monitor turns the two trace events off again (the DXE phase polls the ACPI timer
millions of times)."""
import pathlib
import shutil
import subprocess
import time

# The DXE phase's boot manager writes this on the serial port.
DXE_MARKER = b"BdsDxe: "
END_OF_PEI_MARKER = b"StrapTestObserver: end of PEI"
TRACE_EVENTS = ("memory_region_ops_read", "memory_region_ops_write")

QEMU = [
    "qemu-system-i386",
    "-machine", "q35,smm=on",
    "-global", "driver=cfi.pflash01,property=secure,value=on",
    "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=code.fd",
    "-drive", "if=pflash,format=raw,unit=1,file=vars.fd",
    "-debugcon", "file:debugcon.log",
    "-global", "isa-debugcon.iobase=0x402",
    "-serial", "file:serial.log",
    "-display", "none",
    "-nodefaults",
    "-net", "none",
    "-m", "256",
    "-no-reboot",
    "-monitor", "stdio",
    "-D", "trace.log",
] + [argument for event in TRACE_EVENTS for argument in ("-trace", f"enable={event}")]


class Boot:
    """A finished boot: its folder, whether DXE was reached, and how long it took."""

    def __init__(self, directory, reached_dxe, seconds, error=""):
        self.directory = pathlib.Path(directory)
        self.reached_dxe = reached_dxe
        self.seconds = seconds
        self.error = error

    def text(self, name):
        path = self.directory / name
        return path.read_bytes().decode("latin-1") if path.exists() else ""


def _contains(path, marker):
    try:
        return marker in path.read_bytes()
    except FileNotFoundError:
        return False


def boot(directory, code_image, vars_image, limit=120, halt_marker=None):
    """Runs QEMU in directory on copies of the two images; QEMU sees only fixed names.
    A boot expected to halt ends as soon as halt_marker is on the debug port."""
    directory = pathlib.Path(directory)
    if directory.exists():
        shutil.rmtree(directory)
    directory.mkdir(parents=True)
    shutil.copyfile(code_image, directory / "code.fd")
    shutil.copyfile(vars_image, directory / "vars.fd")
    start = time.monotonic()
    with open(directory / "qemu.log", "wb") as output:
        qemu = subprocess.Popen(QEMU, cwd=directory, stdin=subprocess.PIPE, stdout=output, stderr=output)
    tracing, reached, error = True, False, ""
    try:
        while time.monotonic() - start < limit:
            if qemu.poll() is not None:
                error = f"QEMU ended by itself (status {qemu.returncode})"
                break
            if tracing and _contains(directory / "debugcon.log", END_OF_PEI_MARKER):
                for event in TRACE_EVENTS:
                    qemu.stdin.write(f"trace-event {event} off\n".encode())
                qemu.stdin.flush()
                tracing = False
            if halt_marker and _contains(directory / "debugcon.log", halt_marker):
                time.sleep(0.5)  # the rest of the line
                break
            if _contains(directory / "serial.log", DXE_MARKER):
                reached = True
                break
            time.sleep(0.1)
    finally:
        if qemu.poll() is None:
            qemu.terminate()
            try:
                qemu.wait(10)
            except subprocess.TimeoutExpired:
                qemu.kill()
                qemu.wait()
    return Boot(directory, reached, time.monotonic() - start, error)
