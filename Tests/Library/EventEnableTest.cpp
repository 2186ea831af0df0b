#include "BoardFixture.h"
#include "PadArm.h"

using namespace Board;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **);

class EventEnableTest : public BoardTest {};

constexpr uint32_t NmiEnable = 0xFDAE0174;

TEST_F(EventEnableTest, EntrySetsBitZeroAndKeepsTheRest) {
  Hub.SetRegister(NmiEnable, 0xFFFFFFFE);
  EXPECT_EQ(_ModuleEntryPoint(nullptr, nullptr), EFI_SUCCESS);
  // The table lookup and the family test each read the device identifier.
  EXPECT_THAT(Accesses(), ElementsAre(Repeated(DeviceIdRead(), 2), Read32(NmiEnable, 0xFFFFFFFE),
                                      Write32(NmiEnable, 0xFFFFFFFF)));
}
