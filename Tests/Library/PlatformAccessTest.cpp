// Platform access: the configuration store behind the PEI services table, segment base
// resolution (platform table, built-in default, TokenPcieBase) and configuration-space
// addresses.
#include <string>

#include "BoardFixture.h"
#include "PlatformAccess.h"

using namespace Board;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Holds the builders for the store calls a test expects. Each builder returns one recorded call,
// and the tests put Located() in front of every fetch because the library looks the PPI up again
// for each access.
class PlatformAccessTest : public BoardTest {
 protected:
  StoreCall Located() const { return {StoreOp::LocatePpi, 0, EFI_SUCCESS}; }
  StoreCall TableFetched() const {
    // The expected value is the address of the vector's buffer, so call this only once
    // SegmentTableBytes has its final contents: assigning to the vector can move the buffer.
    uint64_t Handed = Store.SegmentTableNull ? 0 : reinterpret_cast<uintptr_t>(Store.SegmentTableBytes.data());
    return {StoreOp::GetPtr, TokenSegmentTable, Handed};
  }
  // The recorded value is the full 64-bit token, as the store handed it out. Cutting it to the low
  // half happens later, on the library's side.
  StoreCall PcieBaseFetched() const { return {StoreOp::Get64, TokenPcieBase, Store.PcieBase}; }
};

// ---------------------------------------------------------------------------------------
// Segment resolution

struct SegmentCase {
  // Also serves as the test name suffix, so it must be unique in the table and hold only letters,
  // digits or underscores, as googletest demands.
  const char *Name;
  std::vector<uint8_t> Table;  // bytes behind TokenSegmentTable
  bool TableNull;              // the store hands out a null pointer instead
  uint64_t PcieBase;
  uint32_t Segment;
  // Zero means that no source gave a usable base.
  uint32_t Expected;
  bool ReadsPcieBase;  // TokenPcieBase is consulted after the table
};

// Builds a table whose first two entries carry bases and whose other six are zero, so segments 0
// and 1 can be told apart by their base.
std::vector<uint8_t> EightEntries(uint64_t Entry0, uint64_t Entry1 = 0) {
  return SegmentTableImage({Entry0, Entry1, 0, 0, 0, 0, 0, 0});
}

const SegmentCase SegmentCases[] = {
    // No platform table: the default's segment 0 entry, TokenPcieBase never read.
    {"LengthZeroUsesDefault", std::vector<uint8_t>(16, 0), false, 0xC0000000, 0, 0x80000000, false},
    {"LengthZeroWithStaleEntryUsesDefault", SegmentTableImage({0xE0000000}, 0), false, 0, 0, 0x80000000, false},
    {"NullTablePointerUsesDefault", {}, true, 0xC0000000, 0, 0x80000000, false},
    // Platform table.
    {"PlatformEntry", EightEntries(0xE0000000), false, 0xC0000000, 0, 0xE0000000, false},
    {"PlatformEntryZeroFallsToPcieBase", EightEntries(0), false, 0xC0000000, 0, 0xC0000000, true},
    {"PcieBaseAbove4GiBUsesLowHalf", EightEntries(0), false, 0x2C0000000ull, 0, 0xC0000000, true},
    {"EverySourceZero", EightEntries(0), false, 0, 0, 0, true},
    {"PcieBaseOfExactly4GiBIsZero", EightEntries(0), false, 0x100000000ull, 0, 0, true},
    // An entry at or above 4 GiB is unreachable: TokenPcieBase instead of a truncated base.
    {"EntryAbove4GiBFallsToPcieBase", EightEntries(0x1E0000000ull), false, 0xC0000000, 0, 0xC0000000, true},
    {"EntryOfExactly4GiBFallsToPcieBase", EightEntries(0x100000000ull), false, 0xC0000000, 0, 0xC0000000, true},
    // Entries found by position, within Length only.
    {"SecondSegment", EightEntries(0xE0000000, 0xD0000000), false, 0xC0000000, 1, 0xD0000000, false},
    {"SegmentTakenAsLow16Bits", EightEntries(0xE0000000, 0xD0000000), false, 0xC0000000, 0x10001, 0xD0000000, false},
    {"ExactlyOneEntry", SegmentTableImage({0xE0000000}, 32), false, 0xC0000000, 0, 0xE0000000, false},
    {"EntryBeyondLengthFallsToPcieBase", SegmentTableImage({0xE0000000, 0xD0000000}, 32), false, 0xC0000000, 1,
     0xC0000000, true},
    {"HeaderOnlyTableFallsToPcieBase", SegmentTableImage({0xE0000000}, 16), false, 0xC0000000, 0, 0xC0000000, true},
    {"PartialEntryFallsToPcieBase", SegmentTableImage({0xE0000000}, 24), false, 0xC0000000, 0, 0xC0000000, true},
    {"LengthBelowHeaderFallsToPcieBase", SegmentTableImage({0xE0000000}, 8), false, 0xC0000000, 0, 0xC0000000, true},
    // The default holds segment 0 only, although its Length announces eight.
    {"DefaultBeyondItsOneEntryFallsToPcieBase", std::vector<uint8_t>(16, 0), false, 0xC0000000, 1, 0xC0000000, true},
    {"DefaultBeyondItsOneEntryWithoutPcieBase", std::vector<uint8_t>(16, 0), false, 0, 7, 0, true},
};

void PrintTo(const SegmentCase &Case, std::ostream *Out) { *Out << Case.Name; }

class SegmentResolution : public PlatformAccessTest, public ::testing::WithParamInterface<SegmentCase> {};

// Checks both the base and the way it was found: the same base reached through an extra or missing
// store call still fails.
TEST_P(SegmentResolution, BaseAndStoreCalls) {
  const SegmentCase &Case = GetParam();
  Store.SegmentTableBytes = Case.Table;
  Store.SegmentTableNull = Case.TableNull;
  Store.PcieBase = Case.PcieBase;

  EXPECT_EQ(ResolveSegmentBase(Case.Segment), Case.Expected);

  // The table is fetched in every row, even where the default ends up being used, since its Length
  // or null pointer is what decides that.
  std::vector<StoreCall> Calls = {Located(), TableFetched()};
  // Falling back is a second store access with its own LocatePpi, which makes four calls in all
  // instead of two.
  if (Case.ReadsPcieBase) {
    Calls.push_back(Located());
    Calls.push_back(PcieBaseFetched());
  }
  EXPECT_THAT(StoreCalls(), ElementsAreArray(Calls));
  EXPECT_THAT(Accesses(), IsEmpty());  // resolution touches no device
}

INSTANTIATE_TEST_SUITE_P(Cases, SegmentResolution, ::testing::ValuesIn(SegmentCases),
                         [](const ::testing::TestParamInfo<SegmentCase> &Info) { return Info.param.Name; });

TEST_F(PlatformAccessTest, DefaultSegmentTableImage) {
  const uint8_t Expected[44] = {'M', 'C', 'F', 'G',  0x90, 0, 0, 0, 0x01, 0x08, 0xFF, 0,    0, 0, 0, 0,  // header
                                0,   0,   0,   0x80, 0,    0, 0, 0, 0,    0,    0x00, 0xFF, 0, 0, 0, 0,  // entry 0
                                0,   0,   0,   0,    0,    0, 0, 0, 0,    0,    0,    0};                // tail
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(&DefaultSegmentTable);
  EXPECT_THAT(std::vector<uint8_t>(Bytes, Bytes + sizeof DefaultSegmentTable), ElementsAreArray(Expected));
}

// ---------------------------------------------------------------------------------------
// Configuration-space addresses

TEST_F(PlatformAccessTest, HubConfigPointerPerFunction) {
  // The addresses are the default base 0x80000000 plus 0xF8000 for device 31 plus the function
  // shifted left by 12. Only the low three bits of the function count: 9 becomes 1 and gives
  // 0x800F9000, and 0xFFFFFFF8 becomes 0. Without that limit a large function would spill into the
  // device bits.
  struct {
    uint32_t Function;
    uint32_t Expected;
  } const Cases[] = {{0, 0x800F8000}, {1, 0x800F9000}, {7, 0x800FF000}, {9, 0x800F9000}, {0xFFFFFFF8, 0x800F8000}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE("function " + std::to_string(Case.Function));
    EXPECT_EQ(HubConfigPointer(Case.Function), Case.Expected);
  }
}

TEST_F(PlatformAccessTest, ConfigSpaceAddressIgnoresOffsetBits31To28) {
  Store.SegmentTableBytes = EightEntries(0xE0000000);
  EXPECT_EQ(ConfigSpaceAddress(0, 0x000F8002), 0xE00F8002u);
  // The offset is cut to 0x000F8002 before the base is added. Added whole, it would wrap in 32
  // bits and give 0xD00F8002.
  EXPECT_EQ(ConfigSpaceAddress(0, 0xF00F8002), 0xE00F8002u);
  // The largest offset that fits in bits 27:0 reaches the last byte of the segment's 256 MiB.
  EXPECT_EQ(ConfigSpaceAddress(0, 0x0FFFFFFF), 0xEFFFFFFFu);
}

// With no configuration space the bare offset must never stand in for an address.
TEST_F(PlatformAccessTest, NoConfigurationSpaceGivesNoAddress) {
  // The table has to be a real one with a zero entry. A table of Length 0 would bring in the
  // default, and its base 0x80000000 would yield an address after all.
  Store.SegmentTableBytes = EightEntries(0);
  Store.PcieBase = 0;
  EXPECT_EQ(ConfigSpaceAddress(0, 0xF8002), 0u);
  EXPECT_EQ(HubConfigPointer(0), 0u);
  // A nonzero function matters here: its offset must not be added to the missing base, which would
  // give a small but nonzero address.
  EXPECT_EQ(HubConfigPointer(1), 0u);
  EXPECT_THAT(Accesses(), IsEmpty());
}

// ---------------------------------------------------------------------------------------
// Configuration store

TEST_F(PlatformAccessTest, EveryStoreCallLocatesThePpiAfresh) {
  Store.BoardId = 0x2A;
  Store.BoardIdPublishedOnce = false;  // the bare accessor, not a module, writes here
  Store.PcieBase = 0x123456789ull;
  EXPECT_EQ(StoreGet8(TokenBoardId), 0x2A);
  EXPECT_EQ(StoreGet8(TokenBoardId), 0x2A);
  EXPECT_EQ(StoreGet64(TokenPcieBase), 0x23456789u);  // high half dropped
  EXPECT_EQ(StoreGetPtr(TokenSegmentTable), static_cast<void *>(Store.SegmentTableBytes.data()));
  EXPECT_EQ(StoreSet8(TokenBoardId, 0x15), EFI_SUCCESS);
  EXPECT_THAT(StoreCalls(), ElementsAre(Located(), StoreCall{StoreOp::Get8, TokenBoardId, 0x2A}, Located(),
                                        StoreCall{StoreOp::Get8, TokenBoardId, 0x2A}, Located(),
                                        StoreCall{StoreOp::Get64, TokenPcieBase, 0x123456789ull}, Located(),
                                        TableFetched(), Located(), StoreCall{StoreOp::Set8, TokenBoardId, 0x15}));
  EXPECT_EQ(Store.BoardId, 0x15);
}

// The error has to reach the caller unchanged, and the identifier keeps its initial 0.
TEST_F(PlatformAccessTest, StoreSet8HandsBackTheStoreStatus) {
  Store.Set8Status = EFI_WRITE_PROTECTED;
  EXPECT_EQ(StoreSet8(TokenBoardId, 0x15), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Store.BoardId, 0);
}

// Without a located store nothing is called through it: reads give 0 (NULL), Set8 gives
// EFI_UNSUPPORTED, and segment 0 still resolves from the default table.
struct MissingStoreCase {
  const char *Name;
  SimPlatform::Options Platform;
  bool Installed;
  bool Locates;  // LocatePpi is reached (and fails)
};

// In the first row LocateConfigStore must return null even with InterfaceOnFailedLocate set. The
// other two rows leave the PPI installed, so the missing services alone must stop the access.
const MissingStoreCase MissingStoreCases[] = {
    {"LocatePpiFails", {.InterfaceOnFailedLocate = true}, false, true},
    {"NoServicesPointer", {.NoServicesPointer = true}, true, false},
    {"NullServicesTable", {.NullServicesTable = true}, true, false},
};

void PrintTo(const MissingStoreCase &Case, std::ostream *Out) { *Out << Case.Name; }

class MissingStore : public PlatformAccessTest, public ::testing::WithParamInterface<MissingStoreCase> {};

// The store is filled with values that differ from every expected result, so anything read through
// it would show: 0x2A instead of 0, or 0xE0000000 instead of the default's 0x80000000.
TEST_P(MissingStore, NeverCalledThrough) {
  const MissingStoreCase &Case = GetParam();
  Store.PpiInstalled = Case.Installed;
  Store.BoardId = 0x2A;
  Store.PcieBase = 0xC0000000;
  Store.SegmentTableBytes = EightEntries(0xE0000000);
  Rebind(Case.Platform);

  EXPECT_EQ(LocateConfigStore(), nullptr);
  EXPECT_EQ(StoreGet8(TokenBoardId), 0);
  EXPECT_EQ(StoreGet64(TokenPcieBase), 0u);
  EXPECT_EQ(StoreGetPtr(TokenSegmentTable), nullptr);
  EXPECT_EQ(StoreSet8(TokenBoardId, 0x15), EFI_UNSUPPORTED);
  EXPECT_EQ(ResolveSegmentBase(0), 0x80000000u);
  EXPECT_EQ(ResolveSegmentBase(1), 0u);  // no default entry and no TokenPcieBase

  // Stays empty for the rows without services, where not even a LocatePpi call may be recorded.
  std::vector<StoreCall> Calls;
  if (Case.Locates) {
    // One failed LocatePpi per store access: 5 above, 1 + 2 for the resolutions.
    Calls.assign(8, StoreCall{StoreOp::LocatePpi, 0, EFI_NOT_FOUND});
  }
  EXPECT_THAT(StoreCalls(), ElementsAreArray(Calls));
  // The refused StoreSet8 must not have changed the identifier.
  EXPECT_EQ(Store.BoardId, 0x2A);
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingStore, ::testing::ValuesIn(MissingStoreCases),
                         [](const ::testing::TestParamInfo<MissingStoreCase> &Info) { return Info.param.Name; });

}  // namespace
