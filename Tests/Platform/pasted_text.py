"""The text the platform test pastes into the platform, as docs/integrating.md gives it:
the runner checks that the page holds each block word for word, so the page is what the
boots tried. Vendor/Board stands for the integrator's folder, as on the page."""

ROUTE1_DSC = """[Components.IA32]
  BoardStrapPkg/StrapReader/StrapReader.inf
  BoardStrapPkg/PadArm/PadArm.inf
"""

ROUTE1_FDF = """  INF RuleOverride = BINARY BoardStrapPkg/StrapReader/StrapReader.inf
  INF RuleOverride = BINARY BoardStrapPkg/PadArm/PadArm.inf
"""

PEIM_BINARY_RULE = """[Rule.Common.PEIM.BINARY]
  FILE PEIM = $(NAMED_GUID) {
    PEI_DEPEX PEI_DEPEX Optional |.depex
    TE        TE Align = 32      |.efi
    UI        STRING="$(MODULE_NAME)" Optional
    VERSION   STRING="$(INF_VERSION)" Optional BUILD_NUM=$(BUILD_NUMBER)
  }
"""

ROUTE2_FVDESC = """[options]
EFI_BASE_ADDRESS = 0xFFF00000
EFI_BLOCK_SIZE  = 0x1000
EFI_NUM_BLOCKS  = 0x1
[attributes]
EFI_ERASE_POLARITY   = 1
EFI_READ_DISABLED_CAP = TRUE
EFI_READ_ENABLED_CAP = TRUE
EFI_READ_STATUS = TRUE
EFI_WRITE_DISABLED_CAP = TRUE
EFI_WRITE_ENABLED_CAP = TRUE
EFI_WRITE_STATUS = TRUE
EFI_LOCK_CAP = TRUE
EFI_LOCK_STATUS = TRUE
EFI_STICKY_WRITE = TRUE
EFI_MEMORY_MAPPED = TRUE
EFI_READ_LOCK_CAP = TRUE
EFI_READ_LOCK_STATUS = TRUE
EFI_WRITE_LOCK_CAP = TRUE
EFI_WRITE_LOCK_STATUS = TRUE
EFI_FVB2_ALIGNMENT_128 = TRUE
[files]
EFI_FILE_NAME = Vendor/Board/StrapReader.ffs
EFI_FILE_NAME = Vendor/Board/PadArm.ffs
"""

ROUTE2_FDF = """FILE FV_IMAGE = AA6CED20-5C80-4201-8DE9-C945CAB675A3 {
  SECTION FV_IMAGE = $(WORKSPACE)/Vendor/Board/PeiModules.fv
}
"""

BLOCKS = {
    "route 1's DSC lines": ROUTE1_DSC,
    "route 1's FDF lines": ROUTE1_FDF,
    "the rule": PEIM_BINARY_RULE,
    "route 2's FV description": ROUTE2_FVDESC,
    "route 2's volume-image file": ROUTE2_FDF,
}


def placed(text, folder):
    """The block with the integrator's folder replaced by the test's."""
    return text.replace("Vendor/Board", str(folder))


def missing_from(page):
    """The names of the blocks the page does not hold word for word."""
    return [name for name, text in BLOCKS.items() if text not in page]
