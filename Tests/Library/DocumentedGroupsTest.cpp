// The group table and the hub families that docs/board-files.md shows board-file writers
// are the firmware's own: the test reads the page's tables and compares every cell with
// PadGroupTable and the family records, so that neither can change without the other.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HubFamilies.h"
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

// The table's rows under the page's Heading, header row excluded.
std::vector<std::vector<std::string>> DocumentedRows(const std::string &Heading = "## The GPIO groups") {
  std::ifstream Page(SOURCE_DIR "/docs/board-files.md");
  std::string Line;
  while (std::getline(Page, Line) && Line != Heading) {
  }
  std::vector<std::vector<std::string>> Rows;
  bool InTable = false;
  while (std::getline(Page, Line)) {
    if (Line.rfind("|", 0) != 0) {
      if (InTable) break;
      continue;
    }
    InTable = true;
    if (Line.rfind("| group", 0) == 0 || Line.rfind("| family", 0) == 0 || Line.rfind("|---", 0) == 0) continue;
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

// A row per family record in its order, then the unrecognised rest; ranges with an en dash.
TEST(DocumentedGroupsTest, TheBoardFilesPageShowsTheFamilyRecords) {
  std::vector<std::vector<std::string>> Rows = DocumentedRows("## The hub families");
  ASSERT_EQ(Rows.size(), HubFamilyCount + 1) << "docs/board-files.md, The hub families";
  for (uint32_t I = 0; I < HubFamilyCount; ++I) {
    std::string Ids = Rows[I].at(1);
    for (size_t Dash; (Dash = Ids.find("\u2013")) != std::string::npos;) Ids.replace(Dash, 3, "-");
    EXPECT_EQ(Rows[I].at(0), HubFamilies[I].Name);
    EXPECT_EQ(Ids, Board::DeviceIdsText(HubFamilies[I]));
  }
  EXPECT_EQ(Rows[HubFamilyCount].at(0), UnknownHubFamily.Name);
}

}  // namespace
