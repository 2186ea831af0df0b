/*
 * Carries the library's physical accesses and PEI services calls to the bus and store last given
 * to Attach. Reads and writes go straight to the bus. Store calls start at GetPeiServices, whose
 * table leads to FakeLocatePpi, which hands out FakePcdPpi, whose functions call the attached
 * store. The binding lives in unlocked globals, so there is one at a time for the whole process,
 * and it has to be attached before the first access.
 */
#include "SimPlatform.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ModuleGlobalStore.h"
#include "PlatformPrimitives.h"
#include "Ppi.h"
#include "StoreTokenRecord.h"

volatile StoreTokenNumbers ImageStoreTokens = {
    {StoreTokenSignature[0], StoreTokenSignature[1], StoreTokenSignature[2], StoreTokenSignature[3],
     StoreTokenSignature[4], StoreTokenSignature[5], StoreTokenSignature[6], StoreTokenSignature[7]},
    TokenBoardId,
    TokenPcieBase,
    TokenSegmentTable};

namespace SimPlatform {

// Attach and Detach leave this flag alone, so whoever sets it also has to clear it.
bool DropModuleGlobalStores = false;

// The hub's busy-status reads answered in advance: the binding alone serves them.
struct HubFastPath {
  static bool Serve(Board::HubModel &Hub, uint32_t Address, uint16_t &Value) {
    Board::HubModel::AnsweredReads &Answered = Hub.Answered_;
    // Only the exact address is served. With Left at 3, three reads of it are answered here and
    // the fourth goes to the bus; a miss changes nothing.
    if (Answered.Left == 0 || Answered.Address != Address) return false;
    --Answered.Left;
    Value = Answered.Value;
    return true;
  }
};

}  // namespace SimPlatform

namespace {

// None of these objects is owned: they must outlive the binding. With a hub attached, CurrentBus
// and CurrentHub point to the same object.
Board::Bus *CurrentBus = nullptr;
Board::HubModel *CurrentHub = nullptr;  // when the bus is a hub model
Board::ConfigStore *CurrentStore = nullptr;
SimPlatform::Options CurrentOptions;

// Replaces the three numbers only; the signature stays as initialised.
void SetRecord(const Board::TokenNumbers &Numbers) {
  ImageStoreTokens.BoardId = Numbers.BoardId;
  ImageStoreTokens.PcieBase = Numbers.PcieBase;
  ImageStoreTokens.SegmentTable = Numbers.SegmentTable;
}

Board::Bus &BusOrDie() {
  if (CurrentBus == nullptr) {
    std::fprintf(stderr, "physical access with no simulated board attached\n");
    std::abort();
  }
  return *CurrentBus;
}

// The PPI table is static, so a caller can still hold it after Detach. Its calls then end here.
Board::ConfigStore &Store() {
  if (CurrentStore == nullptr) {
    std::fprintf(stderr, "configuration store used with no simulated board attached\n");
    std::abort();
  }
  return *CurrentStore;
}

UINT8 EFIAPI FakeGet8(UINTN Token) { return Store().Get8(static_cast<uint32_t>(Token)); }

UINT64 EFIAPI FakeGet64(UINTN Token) { return Store().Get64(static_cast<uint32_t>(Token)); }

void *EFIAPI FakeGetPtr(UINTN Token) {
  Board::ConfigStore &S = Store();
  // The address handed out is the buffer itself; log it as the module sees it.
  const std::vector<uint8_t> *Buffer =
      S.GetPtr(static_cast<uint32_t>(Token), reinterpret_cast<uintptr_t>(S.SegmentTableBytes.data()));
  return Buffer == nullptr ? nullptr : const_cast<uint8_t *>(Buffer->data());
}

EFI_STATUS EFIAPI FakeSet8(UINTN Token, UINT8 Value) { return Store().Set8(static_cast<uint32_t>(Token), Value); }

// Value initialisation leaves the other entries null, so only these four functions can be called.
PCD_PPI FakePcdPpi = [] {
  PCD_PPI Ppi{};
  Ppi.Get8 = FakeGet8;
  Ppi.Get64 = FakeGet64;
  Ppi.GetPtr = FakeGetPtr;
  Ppi.Set8 = FakeSet8;
  return Ppi;
}();

EFI_STATUS EFIAPI FakeLocatePpi(const EFI_PEI_SERVICES **, const EFI_GUID *Guid, UINTN Instance,
                                EFI_PEI_PPI_DESCRIPTOR **, void **Ppi) {
  // The Foundation's PPI database answers, as it does for the images in the emulator.
  std::array<uint8_t, 16> Wanted{};
  static_assert(sizeof(EFI_GUID) == Wanted.size());
  std::memcpy(Wanted.data(), Guid, Wanted.size());
  EFI_STATUS Status = Foundation::LocatePpi(Store(), Wanted, static_cast<uint32_t>(Instance));
  // On failure *Ppi is normally left untouched, so the caller keeps whatever it held before.
  if (Status == EFI_SUCCESS || CurrentOptions.InterfaceOnFailedLocate) {
    *Ppi = &FakePcdPpi;
  }
  return Status;
}

EFI_PEI_SERVICES FakeServices = [] {
  EFI_PEI_SERVICES Services{};
  Services.Hdr.Signature = 0x5652455320494550ULL;  // "PEI SERV"
  Services.LocatePpi = FakeLocatePpi;
  return Services;
}();

const EFI_PEI_SERVICES *ServicesPointer = &FakeServices;
const EFI_PEI_SERVICES *NullServices = nullptr;

}  // namespace

namespace SimPlatform {

void Attach(Board::Bus *Bus, Board::ConfigStore *Store, Options Settings) {
  CurrentBus = Bus;
  CurrentHub = nullptr;
  CurrentStore = Store;
  CurrentOptions = Settings;
  SetRecord(Settings.Tokens);
}

void Attach(Board::HubModel *Hub, Board::ConfigStore *Store, Options Settings) {
  // The cast selects the bus overload; without it this function would call itself. That overload
  // clears CurrentHub, so the hub is set afterwards.
  Attach(static_cast<Board::Bus *>(Hub), Store, Settings);
  CurrentHub = Hub;
}

void Detach() {
  CurrentBus = nullptr;
  CurrentHub = nullptr;
  CurrentStore = nullptr;
  CurrentOptions = {};
  SetRecord({});
}

}  // namespace SimPlatform

UINT16 PhysicalRead16(UINT32 Address) {
  // Fetched before the shortcut so that a detached read aborts.
  Board::Bus &Bus = BusOrDie();
  // A busy-bit poll the hub has answered in advance costs no call per read.
  uint16_t Answered = 0;
  if (CurrentHub != nullptr && SimPlatform::HubFastPath::Serve(*CurrentHub, Address, Answered)) return Answered;
  return static_cast<UINT16>(Bus.Read(2, Address));
}
UINT32 PhysicalRead32(UINT32 Address) { return BusOrDie().Read(4, Address); }
void PhysicalWrite8(UINT32 Address, UINT8 Value) { BusOrDie().Write(1, Address, Value); }
void PhysicalWrite16(UINT32 Address, UINT16 Value) { BusOrDie().Write(2, Address, Value); }
void PhysicalWrite32(UINT32 Address, UINT32 Value) { BusOrDie().Write(4, Address, Value); }

const EFI_PEI_SERVICES **GetPeiServices() {
  // This option wins when both are set: no pointer at all, as opposed to a valid pointer to a null
  // table.
  if (CurrentOptions.NoServicesPointer) {
    return nullptr;
  }
  return CurrentOptions.NullServicesTable ? &NullServices : &ServicesPointer;
}
