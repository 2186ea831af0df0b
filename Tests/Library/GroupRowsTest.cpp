// Every row of the hub's GPIO group table, reached through the operations with the
// addresses written out by hand from the hardware's register map. This is the
// independent check of the table: the hub model takes its addresses from the firmware's
// own table, so only literals here can catch a wrong entry in it.
#include <cstdint>

#include "BoardFixture.h"
#include "PadConfig.h"

using namespace Board;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr uint32_t None = 0;  // the group has no such register

// The last pad of each group, and the registers an operation on it reaches.
struct GroupRow {
  uint32_t Group;
  uint32_t LastPad;     // pad count - 1
  uint32_t Ownership;   // the pad's ownership dword
  uint32_t ConfigLock;  // dword 0
  uint32_t Dw0;         // the pad's configuration dword 0; dword 1 follows it
  uint32_t HostOwnership;
  uint32_t GpeEnable;
  uint32_t SmiEnable;
  uint32_t NmiEnable;
  uint32_t OutputLock;
};

// The independent copy of the table, as physical addresses.
const GroupRow Rows[] = {
    {0, 23, 0xFDAF0028, 0xFDAF0060, 0xFDAF04B8, 0xFDAF0080, 0xFDAF0130, None, None, 0xFDAF0064},
    {1, 23, 0xFDAF0034, 0xFDAF0068, 0xFDAF0578, 0xFDAF0084, 0xFDAF0134, 0xFDAF0154, 0xFDAF0174, 0xFDAF006C},
    {2, 23, 0xFDAE0028, 0xFDAE0060, 0xFDAE04B8, 0xFDAE0080, 0xFDAE0130, 0xFDAE0150, 0xFDAE0170, 0xFDAE0064},
    {3, 23, 0xFDAE0034, 0xFDAE0068, 0xFDAE0578, 0xFDAE0084, 0xFDAE0134, 0xFDAE0154, 0xFDAE0174, 0xFDAE006C},
    {4, 12, 0xFDAE003C, 0xFDAE0070, 0xFDAE05E0, 0xFDAE0088, 0xFDAE0138, 0xFDAE0158, 0xFDAE0178, 0xFDAE0074},
    {5, 23, 0xFDAF0040, 0xFDAF0070, 0xFDAF0638, 0xFDAF0088, 0xFDAF0138, None, None, 0xFDAF0074},
    {6, 23, 0xFD110028, 0xFD110060, 0xFD1104B8, 0xFD110080, 0xFD110130, None, None, 0xFD110064},
    {7, 23, 0xFD110034, 0xFD110068, 0xFD110578, 0xFD110084, 0xFD110134, None, None, 0xFD11006C},
    {8, 10, 0xFDAC0024, 0xFDAC0060, 0xFDAC0450, 0xFDAC0080, 0xFDAC0130, 0xFDAC0150, 0xFDAC0170, 0xFDAC0064},
    {9, 23, 0xFDAB0028, 0xFDAB0060, 0xFDAB04B8, 0xFDAB0080, 0xFDAB0130, None, None, 0xFDAB0064},
    {10, 10, 0xFDAB0030, 0xFDAB0068, 0xFDAB0510, 0xFDAB0084, 0xFDAB0134, None, None, 0xFDAB006C},
    {11, 19, 0xFD110040, 0xFD110070, 0xFD110618, 0xFD110088, 0xFD110138, None, None, 0xFD110074},
    {12, 11, 0xFDAD0024, 0xFDAD0060, 0xFDAD0458, 0xFDAD0080, 0xFDAD0130, None, None, 0xFDAD0064},
};

void PrintTo(const GroupRow &Row, std::ostream *Out) { *Out << "group " << Row.Group; }

class GroupRowTest : public BoardTest, public ::testing::WithParamInterface<GroupRow> {
 protected:
  PadId LastPad() const { return 0x01000000 | GetParam().Group << 16 | GetParam().LastPad; }
};

// Host ownership set (bits 5:4 = 0x3) and the pad routed to the GPE (routing flag 13 and
// its GPE bit 16), on a board whose registers all read 0: DW0 gets routing bit 19, DW1 is
// written back, the pad's bits of host ownership and GPE enable are set.
TEST_P(GroupRowTest, ConfiguringTheLastPadReachesItsRegisters) {
  const GroupRow &Row = GetParam();
  PadConfigRecord Record = {};
  Record.Dword[0] = 0x00012030;
  EXPECT_EQ(SetPadConfig(LastPad(), &Record), EFI_SUCCESS);
  uint32_t Bit = 1u << Row.LastPad;
  EXPECT_THAT(
      WindowAccesses(),
      ElementsAre(Read32(Row.Ownership, 0), Read32(Row.ConfigLock, 0), Read32(Row.Dw0, 0), Write32(Row.Dw0, 0x00080000),
                  Read32(Row.Dw0 + 4, 0), Write32(Row.Dw0 + 4, 0), Read32(Row.HostOwnership, 0),
                  Write32(Row.HostOwnership, Bit), Read32(Row.GpeEnable, 0), Write32(Row.GpeEnable, Bit)));
}

// One past the last pad is outside the group: refused before any pad register.
TEST_P(GroupRowTest, PadPastTheLastIsRefused) {
  PadConfigRecord Record = {};
  Record.Dword[0] = 0x00012030;
  EXPECT_EQ(SetPadConfig(LastPad() + 1, &Record), EFI_INVALID_PARAMETER);
  for (const Access &Entry : WindowAccesses()) EXPECT_EQ(Entry.Dir, Direction::Read) << Describe(Entry);
}

// The event-enable and lock registers that only the raw register read reaches.
TEST_P(GroupRowTest, RawReadsReachTheEnableAndLockRegisters) {
  const GroupRow &Row = GetParam();
  struct {
    RegisterKind Kind;
    uint32_t Address;
  } const Registers[] = {{RegisterKindSmiEnable, Row.SmiEnable},
                         {RegisterKindNmiEnable, Row.NmiEnable},
                         {RegisterKindOutputLock, Row.OutputLock}};
  for (const auto &Register : Registers) {
    SCOPED_TRACE(Register.Kind);
    Hub.ClearTrace();
    UINT32 Value = 0xA5A5A5A5;
    if (Register.Address == None) {
      EXPECT_EQ(ReadGroupRegister(Register.Kind, Row.Group, 0, &Value), EFI_INVALID_PARAMETER);
      EXPECT_THAT(WindowAccesses(), IsEmpty());
      continue;
    }
    Hub.SetRegister(Register.Address, 0x00C0FFEE);
    Hub.ClearTrace();
    EXPECT_EQ(ReadGroupRegister(Register.Kind, Row.Group, 0, &Value), EFI_SUCCESS);
    EXPECT_EQ(Value, 0x00C0FFEEu);
    EXPECT_THAT(WindowAccesses(), ElementsAre(Read32(Register.Address, 0x00C0FFEE)));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryGroup, GroupRowTest, ::testing::ValuesIn(Rows),
                         [](const auto &Info) { return "Group" + std::to_string(Info.param.Group); });

}  // namespace
