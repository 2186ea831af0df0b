"""Reads a boot's records: QEMU's trace of device reads and writes, in which the debug
port's bytes are writes too, so that every other access can be put at its place in the
debug text, and so down to the module the PEI Foundation had just loaded."""
import collections
import re

TRACE_LINE = re.compile(
    r"^memory_region_ops_(read|write) cpu -?\d+ mr 0x[0-9a-f]+ addr 0x([0-9a-f]+) "
    r"value 0x([0-9a-f]+) size (\d+) name '([^']*)'$")
DEBUG_PORT_REGION = "isa-debugcon"
# The ACPI timer, which the firmware polls in its delay loops: a million reads of
# nothing the modules touch, skipped before the line is parsed.
IGNORED_REGION = "'acpi-tmr'"
# The line the PEI Foundation writes before it runs a module.
LOADING_PEIM = re.compile(r"Loading PEIM ([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})\r?\n")

Access = collections.namedtuple("Access", "kind region address value size position")


class TraceLog:
    """The debug text rebuilt from the trace, and every other access with the length of
    debug text written before it."""

    def __init__(self, trace_text):
        text, accesses = [], []
        length = 0
        for line in trace_text.splitlines():
            if IGNORED_REGION in line:
                continue
            match = TRACE_LINE.match(line)
            if not match:
                continue
            kind, address, value, size, region = match.groups()
            if kind == "write" and region == DEBUG_PORT_REGION:
                text.append(chr(int(value, 16) & 0xFF))
                length += 1
            else:
                accesses.append(Access(kind, region, int(address, 16), int(value, 16), int(size), length))
        self.text = "".join(text)
        self.accesses = accesses

    def module_spans(self):
        """FILE_GUID -> [(start, end)] of debug text from each "Loading PEIM" line of it to
        the next module's."""
        marks = [(m.start(), m.group(1)) for m in LOADING_PEIM.finditer(self.text)]
        spans = collections.defaultdict(list)
        for index, (start, guid) in enumerate(marks):
            end = marks[index + 1][0] if index + 1 < len(marks) else len(self.text)
            spans[guid].append((start, end))
        return spans

    def accesses_in(self, span):
        """The accesses after the span's first byte was written and before the next
        module's line began."""
        start, end = span
        return [a for a in self.accesses if start < a.position <= end]
