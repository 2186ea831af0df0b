#include "Ppi.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "Hex.h"

namespace Foundation {

namespace {

using Common::Hex;

constexpr uint32_t LocatePpiStub = 0x01;
constexpr uint32_t Get8Stub = 0x02;
constexpr uint32_t Get64Stub = 0x03;
constexpr uint32_t GetPtrStub = 0x04;
constexpr uint32_t Set8Stub = 0x05;
constexpr uint32_t ServicesTrapStubs = 0x20;  // + member slot, 0 = InstallPpi
constexpr uint32_t ServicesSlots = 32;
constexpr uint32_t PcdTrapStubs = 0x80;  // + member slot, 0 = SetSku
constexpr uint32_t PcdSlots = 64;
// Ties the header's count to the ranges here, 0x80 + 64 = 0xC0 stubs; a longer table would
// otherwise point past the stub bytes that GuestServices lays out.
static_assert(StubCount == PcdTrapStubs + PcdSlots);

constexpr uint32_t ServicesLocatePpiSlot = 2;  // offset 0x20
constexpr uint32_t PcdGet8Slot = 1;
constexpr uint32_t PcdGet64Slot = 4;
constexpr uint32_t PcdGetPtrSlot = 5;
constexpr uint32_t PcdSet8Slot = 15;

const char *ServicesMember(uint32_t Slot) {
  static const char *const Names[] = {"InstallPpi", "ReInstallPpi", "LocatePpi", "NotifyPpi"};
  return Slot < 4 ? Names[Slot] : nullptr;
}

const char *PcdMember(uint32_t Slot) {
  static const char *const Names[] = {"SetSku",    "Get8",   "Get16",   "Get32",   "Get64",   "GetPtr",   "GetBool",
                                      "GetSize",   "Get8Ex", "Get16Ex", "Get32Ex", "Get64Ex", "GetPtrEx", "GetBoolEx",
                                      "GetSizeEx", "Set8",   "Set16",   "Set32",   "Set64",   "SetPtr"};
  return Slot < std::size(Names) ? Names[Slot] : nullptr;
}

// Copies the values as the host holds them in memory, so dwords reach the IA32 guest in the right
// byte order when the host is little-endian.
template <typename T>
GuestBlock Block(uint32_t Address, const T *Values, size_t Count) {
  GuestBlock Result{Address, std::vector<uint8_t>(Count * sizeof(T))};
  std::memcpy(Result.Bytes.data(), Values, Result.Bytes.size());
  return Result;
}

}  // namespace

PpiDatabase PpisInstalledAtStart() { return {FirmwareFiles::StorePpiGuid}; }

uint32_t LocatePpi(Board::ConfigStore &Store, const std::array<uint8_t, 16> &Guid, uint32_t Instance,
                   const PpiDatabase *Installed) {
  const PpiDatabase AtStart = Installed ? PpiDatabase{} : PpisInstalledAtStart();
  const PpiDatabase &Ppis = Installed ? *Installed : AtStart;
  bool Found = Instance == 0 && std::find(Ppis.begin(), Ppis.end(), FirmwareFiles::Guid{Guid}) != Ppis.end();
  return Store.LocatePpi(Found);
}

std::vector<GuestBlock> GuestServices(const GuestLayout &Layout) {
  std::vector<uint8_t> Stubs(StubCount, 0xF4);  // hlt
  for (uint32_t Served : {LocatePpiStub, Get8Stub, Get64Stub, GetPtrStub, Set8Stub}) {
    Stubs[Served] = 0xC3;  // ret
  }
  std::vector<GuestBlock> Blocks;
  Blocks.push_back({Layout.Stubs, std::move(Stubs)});
  // Two steps lead to the table: the dword just below the IDT holds the address of the
  // ServicesPointer cell, and that cell holds the address of the table.
  Blocks.push_back(Block(Layout.IdtBase - 4, &Layout.ServicesPointer, 1));
  Blocks.push_back(Block(Layout.ServicesPointer, &Layout.ServicesTable, 1));

  // Six header dwords come first, so slot N lies at 0x18 + 4 * N, and the size field becomes (6 +
  // 32) * 4 = 152 bytes.
  std::vector<uint32_t> Services(6 + ServicesSlots, 0);
  Services[0] = 0x20494550;  // "PEI SERV"
  Services[1] = 0x56524553;
  Services[2] = 0x00010046;
  Services[3] = static_cast<uint32_t>(Services.size() * 4);
  for (uint32_t Slot = 0; Slot < ServicesSlots; ++Slot) {
    Services[6 + Slot] = Layout.Stubs + ServicesTrapStubs + Slot;
  }
  // Must follow the loop, which would otherwise put the trap stub back in this slot.
  Services[6 + ServicesLocatePpiSlot] = Layout.Stubs + LocatePpiStub;
  Blocks.push_back(Block(Layout.ServicesTable, Services.data(), Services.size()));

  // This table has no header, so slot 15 (Set8) lies at offset 0x3C. Its trap stub 0x8F still
  // exists in stub memory, but the table points to Set8Stub instead.
  std::vector<uint32_t> Pcd(PcdSlots);
  for (uint32_t Slot = 0; Slot < PcdSlots; ++Slot) Pcd[Slot] = Layout.Stubs + PcdTrapStubs + Slot;
  Pcd[PcdGet8Slot] = Layout.Stubs + Get8Stub;
  Pcd[PcdGet64Slot] = Layout.Stubs + Get64Stub;
  Pcd[PcdGetPtrSlot] = Layout.Stubs + GetPtrStub;
  Pcd[PcdSet8Slot] = Layout.Stubs + Set8Stub;
  Blocks.push_back(Block(Layout.StorePpi, Pcd.data(), Pcd.size()));

  // Descriptor: flags (a PPI, last in its list), GUID, interface.
  const uint32_t Descriptor[3] = {0x80000010, Layout.StoreGuid, Layout.StorePpi};
  Blocks.push_back(Block(Layout.StoreDescriptor, Descriptor, 3));
  const std::array<uint8_t, 16> &Guid = FirmwareFiles::StorePpiGuid.Bytes;
  Blocks.push_back(Block(Layout.StoreGuid, Guid.data(), Guid.size()));
  return Blocks;
}

void GuestServicesRun::ServeLocatePpi(GuestCall &Call) {
  uint32_t GuidAddress = 0, Instance = 0, DescriptorOut = 0, PpiOut = 0;
  if (!Call.Argument(1, GuidAddress) || !Call.Argument(2, Instance) || !Call.Argument(3, DescriptorOut) ||
      !Call.Argument(4, PpiOut)) {
    return;
  }
  std::array<uint8_t, 16> Guid{};
  // A GUID the module's memory cannot give matches nothing.
  if (!Call.Read(GuidAddress, Guid.data(), Guid.size())) Guid = {};
  uint32_t Status = LocatePpi(Store_, Guid, Instance, Installed_);
  // As the Foundation does: each out-parameter that is not null is written, and a null
  // one is left alone, not refused.
  if (Status == 0) {
    if ((DescriptorOut != 0 &&
         !Call.Store32(DescriptorOut, Layout_.StoreDescriptor, "LocatePpi descriptor out-parameter")) ||
        (PpiOut != 0 && !Call.Store32(PpiOut, Layout_.StorePpi, "LocatePpi out-parameter"))) {
      return;
    }
  }
  Call.Return(Status);
}

void GuestServicesRun::ServeGetPtr(GuestCall &Call) {
  uint32_t Token = 0;
  if (!Call.Argument(0, Token)) return;
  const std::vector<uint8_t> *Buffer = Store_.GetPtr(Token, Layout_.PointerBuffer);
  if (Buffer == nullptr) {
    Call.Return(0);
    return;
  }
  // Checked before the size is remembered, so neither this copy nor a later one padded to the
  // remembered size can pass the limit.
  if (Buffer->size() > Layout_.PointerBufferLimit) {
    Call.Refuse(GetPtrStub, "GetPtr(" + Hex(Token) + ") buffer of " + std::to_string(Buffer->size()) +
                                " bytes exceeds the emulator's " + std::to_string(Layout_.PointerBufferLimit));
    return;
  }
  // A fresh copy per call: what the store holds now, nothing left over from before.
  std::vector<uint8_t> Copy(std::max(PointerCopySize_, Buffer->size()), 0);
  std::copy(Buffer->begin(), Buffer->end(), Copy.begin());
  // After a copy of 24 bytes, a buffer of 8 is written as 8 bytes and 16 zeros. The remembered
  // size can then drop to 8, because the rest is already cleared.
  PointerCopySize_ = Buffer->size();
  if (!Copy.empty()) Call.Write(Layout_.PointerBuffer, Copy.data(), Copy.size());
  Call.Return(Layout_.PointerBuffer);
}

bool GuestServicesRun::ServeCall(uint32_t Stub, GuestCall &Call) {
  uint32_t Token = 0, Value = 0;
  switch (Stub) {
    case LocatePpiStub: ServeLocatePpi(Call); break;
    case Get8Stub:
      if (Call.Argument(0, Token)) Call.Return(Store_.Get8(Token));
      break;
    case Get64Stub:
      if (Call.Argument(0, Token)) Call.ReturnWide(Store_.Get64(Token));
      break;
    case GetPtrStub: ServeGetPtr(Call); break;
    case Set8Stub:
      if (Call.Argument(0, Token) && Call.Argument(1, Value)) {
        Call.Return(Store_.Set8(Token, static_cast<uint8_t>(Value)));
      }
      break;
    default: return false;
  }
  return true;
}

std::string StubMember(uint32_t Stub) {
  if (Stub >= ServicesTrapStubs && Stub < ServicesTrapStubs + ServicesSlots) {
    uint32_t Slot = Stub - ServicesTrapStubs;
    const char *Name = ServicesMember(Slot);
    // Slots from 4 up have no name here: stub 0x24 is slot 4, reported as "member" at offset 0x18
    // + 16 = 0x28.
    return std::string("PEI services ") + (Name ? Name : "member") + " (offset " + Hex(0x18 + 4 * Slot) + ")";
  }
  if (Stub >= PcdTrapStubs && Stub < PcdTrapStubs + PcdSlots) {
    uint32_t Slot = Stub - PcdTrapStubs;
    const char *Name = PcdMember(Slot);
    return std::string("configuration-store PPI ") + (Name ? Name : "member") + " (offset " + Hex(4 * Slot) + ")";
  }
  return "stub " + Hex(Stub);
}

}  // namespace Foundation
