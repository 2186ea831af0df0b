// The services a module reaches through the PEI services table, served to a fake machine
// that records what they write: LocatePpi's out-parameters, GetPtr's copy, and the names
// the faults of an unserved member give. The stub numbers and offsets are the services
// table's layout, written out here as the independent copy.
#include <gtest/gtest.h>

#include <map>

#include "Ppi.h"

namespace {

using namespace Foundation;

constexpr uint32_t LocatePpiStub = 0x01, GetPtrStub = 0x04;
constexpr GuestLayout Layout = {0x1000, 0x2000, 0x2100, 0x2200, 0x2300, 0x2400, 0x2500, 0x3000, 0x40};

// The machine's side of a call: its arguments, memory as written bytes, the result.
struct FakeCall final : GuestCall {
  std::vector<uint32_t> Arguments;
  std::map<uint32_t, uint8_t> Memory;
  std::vector<std::pair<uint32_t, size_t>> Writes;  // address, size
  std::optional<uint32_t> Result;
  std::string Refused;

  bool Argument(unsigned N, uint32_t &Value) override {
    if (N >= Arguments.size()) return false;
    Value = Arguments[N];
    return true;
  }
  bool Read(uint32_t Address, void *Buffer, size_t Size) override {
    for (size_t I = 0; I < Size; ++I) static_cast<uint8_t *>(Buffer)[I] = Memory[Address + I];
    return true;
  }
  bool Write(uint32_t Address, const void *Buffer, size_t Size) override {
    Writes.push_back({Address, Size});
    for (size_t I = 0; I < Size; ++I) Memory[Address + I] = static_cast<const uint8_t *>(Buffer)[I];
    return true;
  }
  bool Store32(uint32_t Address, uint32_t Value, const std::string &) override { return Write(Address, &Value, 4); }
  void Return(uint32_t Eax) override { Result = Eax; }
  void ReturnWide(uint64_t EdxEax) override { Result = static_cast<uint32_t>(EdxEax); }
  void Refuse(uint32_t, std::string Message) override { Refused = std::move(Message); }
};

// LocatePpi(Services, Guid, Instance, Descriptor, Ppi) for the store's GUID, placed at 0x5000.
FakeCall LocateStore(uint32_t DescriptorOut, uint32_t PpiOut) {
  FakeCall Call;
  Call.Arguments = {Layout.ServicesPointer, 0x5000, 0, DescriptorOut, PpiOut};
  for (size_t I = 0; I < 16; ++I) Call.Memory[0x5000 + I] = FirmwareFiles::StorePpiGuid.Bytes[I];
  return Call;
}

// As the Foundation has it: a null out-parameter is left alone, the other one written.
TEST(GuestServices, LocatePpiWritesEachOutParameterThatIsNotNull) {
  Board::ConfigStore Store;
  GuestServicesRun Services(Layout, Store);
  FakeCall Both = LocateStore(0x6000, 0x6004);
  ASSERT_TRUE(Services.ServeCall(LocatePpiStub, Both));
  EXPECT_EQ(Both.Result, 0u);
  EXPECT_EQ(Both.Writes, (std::vector<std::pair<uint32_t, size_t>>{{0x6000, 4}, {0x6004, 4}}));
  FakeCall NoPpi = LocateStore(0x6000, 0);
  ASSERT_TRUE(Services.ServeCall(LocatePpiStub, NoPpi));
  EXPECT_EQ(NoPpi.Result, 0u);
  EXPECT_EQ(NoPpi.Writes, (std::vector<std::pair<uint32_t, size_t>>{{0x6000, 4}}));
}

// The run's database decides: a PPI it does not hold is not found, one it holds is.
TEST(GuestServices, LocatePpiReadsTheRunsDatabase) {
  Board::ConfigStore Store;
  PpiDatabase Empty;
  GuestServicesRun Services(Layout, Store, &Empty);
  FakeCall Call = LocateStore(0, 0x6004);
  ASSERT_TRUE(Services.ServeCall(LocatePpiStub, Call));
  EXPECT_EQ(Call.Result, 0x8000000Eu);  // EFI_NOT_FOUND
  Empty.push_back(FirmwareFiles::StorePpiGuid);
  FakeCall Again = LocateStore(0, 0x6004);
  ASSERT_TRUE(Services.ServeCall(LocatePpiStub, Again));
  EXPECT_EQ(Again.Result, 0u);
}

// GetPtr(6) copies the segment table into the emulator's buffer: one of exactly the
// buffer's 0x40 bytes fits; a shorter one after a longer one leaves zeros, not the
// earlier bytes, up to where the longer one ended.
TEST(GuestServices, GetPtrCopiesUpToTheBufferAndLeavesNothingOfAnEarlierOne) {
  Board::ConfigStore Store;
  GuestServicesRun Services(Layout, Store);
  FakeCall Long;
  Long.Arguments = {6};
  Store.SegmentTableBytes = std::vector<uint8_t>(0x40, 0xA5);
  ASSERT_TRUE(Services.ServeCall(GetPtrStub, Long));
  EXPECT_EQ(Long.Refused, "");
  EXPECT_EQ(Long.Result, 0x3000u);
  FakeCall Short;
  Short.Arguments = {6};
  Short.Memory = Long.Memory;
  Store.SegmentTableBytes = std::vector<uint8_t>(0x10, 0x5A);
  ASSERT_TRUE(Services.ServeCall(GetPtrStub, Short));
  EXPECT_EQ(Short.Writes, (std::vector<std::pair<uint32_t, size_t>>{{0x3000, 0x40}}));
  EXPECT_EQ(Short.Memory[0x300F], 0x5A);
  EXPECT_EQ(Short.Memory[0x3010], 0x00);
  EXPECT_EQ(Short.Memory[0x303F], 0x00);
  FakeCall TooLong;
  TooLong.Arguments = {6};
  Store.SegmentTableBytes = std::vector<uint8_t>(0x41, 0);
  ASSERT_TRUE(Services.ServeCall(GetPtrStub, TooLong));
  EXPECT_EQ(TooLong.Refused, "GetPtr(0x6) buffer of 65 bytes exceeds the emulator's 64");
}

// A member the board does not serve is named by its slot; past the store PPI's twenty
// named members it is "member".
TEST(GuestServices, AnUnservedMemberIsNamedByItsSlot) {
  EXPECT_EQ(StubMember(0x20), "PEI services InstallPpi (offset 0x18)");
  EXPECT_EQ(StubMember(0x80 + 19), "configuration-store PPI SetPtr (offset 0x4C)");
  EXPECT_EQ(StubMember(0x80 + 20), "configuration-store PPI member (offset 0x50)");
}

}  // namespace
