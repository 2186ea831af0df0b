#!/usr/bin/env python3
"""scripts/platform-tokens on small build folders: AutoGen.h lines in the form EDK II's
build writes them (as seen in the platform test's build), one folder per case."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts/platform-tokens"

# A dynamic PCD as a module and a library instance of it see it.
def dynamic(name, number, mode="8", getter=None):
    getter = getter or f"LibPcdGet{'Ptr' if mode == 'PTR' else mode}"
    return (f"#define _PCD_TOKEN_{name}  {number}U\n"
            f"#define _PCD_GET_MODE_{mode}_{name}  {getter}(_PCD_TOKEN_{name})\n")


PEI_STORE = "#define PEI_LOCAL_TOKEN_NUMBER             33\n"
PLATFORM = {
    "IA32/MdeModulePkg/Universal/PCD/Pei/Pcd/DEBUG/AutoGen.h": PEI_STORE,
    "IA32/Board/Observer/Observer/DEBUG/AutoGen.h":
        dynamic("PcdBoardId", 15) + dynamic("PcdPcieBase", 17, "64") + dynamic("PcdSegmentTable", 18, "PTR"),
    "IA32/Board/Library/BoardLib/BoardLib/DEBUG/AutoGen.h": dynamic("PcdBoardId", 15),
    "IA32/Board/Other/Other/DEBUG/AutoGen.h":
        "#define _PCD_TOKEN_PcdFixed  0U\n#define _PCD_GET_MODE_16_PcdFixed  _gPcd_FixedAtBuild_PcdFixed\n"
        "#define _PCD_TOKEN_gBoardTokenSpaceGuid_PcdEx  196614U\n"
        "#define _PCD_TOKEN_PcdEx  _PCD_TOKEN_gBoardTokenSpaceGuid_PcdEx\n"
        "#define _PCD_GET_MODE_8_PcdEx  LibPcdGetEx8(&gBoardTokenSpaceGuid, _PCD_TOKEN_PcdEx)\n"
        + dynamic("PcdDxeOnly", 40) + dynamic("PcdTwice", 20),
    "IA32/Board/Third/Third/DEBUG/AutoGen.h": dynamic("PcdTwice", 21),
}


class PlatformTokens(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        for path, text in PLATFORM.items():
            (pathlib.Path(cls.folder.name) / path).parent.mkdir(parents=True, exist_ok=True)
            (pathlib.Path(cls.folder.name) / path).write_text(text)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def run_script(self, *arguments):
        return subprocess.run([sys.executable, "-B", SCRIPT, *arguments], capture_output=True, text=True)

    def test_prints_the_dsc_lines_and_the_build_options(self):
        result = self.run_script(self.folder.name, "board-id=PcdBoardId", "pcie-base=PcdPcieBase",
                                 "segment-table=PcdSegmentTable")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "[PcdsPatchableInModule]\n"
                                        "  gBoardStrapTokenSpaceGuid.PcdBoardIdToken|0xF  # PcdBoardId\n"
                                        "  gBoardStrapTokenSpaceGuid.PcdPcieBaseToken|0x11  # PcdPcieBase\n"
                                        "  gBoardStrapTokenSpaceGuid.PcdSegmentTableToken|0x12  # PcdSegmentTable\n")
        result = self.run_script("--pcd", self.folder.name, "board-id=PcdBoardId")
        self.assertEqual(result.stdout, "--pcd gBoardStrapTokenSpaceGuid.PcdBoardIdToken=0xF\n")

    def test_refuses_a_pcd_without_a_usable_pei_number(self):
        cases = [
            ("board-id=PcdEx", "DynamicEx"),
            ("board-id=PcdFixed", "not a dynamic PCD"),
            ("board-id=PcdPcieBase", "UINT64 PCD"),
            ("segment-table=PcdBoardId", "UINT8 PCD"),
            ("board-id=PcdNobodyUses", "no module or library"),
            ("board-id=PcdTwice", "more than one number (20 in"),
            ("board-id=PcdDxeOnly", "beyond the PEI store's 33 tokens"),
        ]
        for argument, reason in cases:
            with self.subTest(argument):
                result = self.run_script(self.folder.name, argument)
                self.assertEqual(result.returncode, 1)
                self.assertIn(reason, result.stderr)
                self.assertEqual(result.stdout, "")

    def test_command_line_errors(self):
        for arguments in ([self.folder.name], [self.folder.name, "board-ids=PcdBoardId"],
                          [self.folder.name, "board-id=Pcd;rm"], [self.folder.name + "/none", "board-id=PcdBoardId"],
                          [self.folder.name, "board-id=PcdBoardId", "board-id=PcdBoardId"]):
            with self.subTest(arguments):
                self.assertEqual(self.run_script(*arguments).returncode, 2)


if __name__ == "__main__":
    unittest.main()
