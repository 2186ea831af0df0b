// The group table that docs/board-files.md shows board-file writers is the firmware's own:
// the test reads the page's table and compares every cell with PadGroupTable, so that
// neither can change without the other.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HubFamily.h"

namespace {

// Line must start with '|', which substr drops. The closing '|' adds no empty cell, because
// getline finds nothing after it: "| 3 | 0xAE |" gives "3" and "0xAE".
std::vector<std::string> Cells(const std::string &Line) {
  std::vector<std::string> Out;
  std::stringstream In(Line.substr(1));
  std::string Cell;
  while (std::getline(In, Cell, '|')) {
    size_t First = Cell.find_first_not_of(' '), Last = Cell.find_last_not_of(' ');
    Out.push_back(First == std::string::npos ? "" : Cell.substr(First, Last - First + 1));
  }
  return Out;
}

// The table's rows under the page's "The GPIO groups" heading, header row excluded.
std::vector<std::vector<std::string>> DocumentedRows() {
  // If the page or its heading is missing, both loops end at once and no rows come back, which the
  // row count check in the test then catches.
  std::ifstream Page(SOURCE_DIR "/docs/board-files.md");
  std::string Line;
  while (std::getline(Page, Line) && Line != "## The GPIO groups") {
  }
  std::vector<std::vector<std::string>> Rows;
  bool InTable = false;
  while (std::getline(Page, Line)) {
    // rfind with position 0 is a starts-with test. Text between the heading and the table is
    // skipped; the first other line after the table ends it.
    if (Line.rfind("|", 0) != 0) {
      if (InTable) break;
      continue;
    }
    InTable = true;
    if (Line.rfind("| group", 0) == 0 || Line.rfind("|---", 0) == 0) continue;
    Rows.push_back(Cells(Line));
  }
  return Rows;
}

// At least three digits are written, so 0x60 becomes "0x060", as the page must spell it.
std::string Offset(uint32_t Value) {
  if (Value == NoRegister) return "—";
  char Text[8];
  std::snprintf(Text, sizeof Text, "0x%03X", Value);
  return Text;
}

TEST(DocumentedGroupsTest, TheBoardFilesPageShowsTheFirmwaresGroupTable) {
  std::vector<std::vector<std::string>> Rows = DocumentedRows();
  // An ASSERT, because the loop indexes Rows by group number and must not run past its end.
  ASSERT_EQ(Rows.size(), PadGroupCount) << "docs/board-files.md, The GPIO groups";
  for (uint32_t Group = 0; Group < PadGroupCount; ++Group) {
    const PadGroupRecord &Row = PadGroupTable[Group];
    char Port[8];
    std::snprintf(Port, sizeof Port, "0x%02X", Row.Port);
    auto At = [&Row](GroupRegister Kind) { return Offset(RegisterBase(Row, Kind)); };
    // The order here is the page's column order. A PadCount of 24 gives "0–23", with an en dash,
    // and the dash for a missing register is an em dash; the page must use the same characters.
    std::vector<std::string> Expected = {std::to_string(Group),
                                         Port,
                                         "0–" + std::to_string(Row.PadCount - 1),
                                         At(GroupRegister::PadOwnership),
                                         At(GroupRegister::HostOwnership),
                                         At(GroupRegister::GpeEnable),
                                         At(GroupRegister::NmiEnable),
                                         At(GroupRegister::ConfigLock),
                                         At(GroupRegister::OutputLock),
                                         At(GroupRegister::Dw0)};
    EXPECT_EQ(Rows[Group], Expected) << "group " << Group;
  }
}

}  // namespace
