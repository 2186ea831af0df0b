// Test-only PEI module for a foreign firmware (QEMU q35 with its EDK II firmware): stands
// between the modules under test and that firmware's configuration store, whose token
// numbering is its own. It answers the tokens the modules use as this board's platform
// would and passes every other call on; each call goes to the debug console with its
// result and the address it was called from. Never shipped.
//
// The firmware unpacks its PEI volume into RAM and the module runs from there, so its
// globals hold what it stores in them. It runs before that firmware's platform module has
// opened the configuration-space window, which this board's platform has open by then;
// the wrapper opens it at the address that module will give it too.
#include "DebugConsole.h"
#include "PlatformAccess.h"
#include "PlatformPrimitives.h"
#include "StoreHandoff.h"

// QEMU q35: PCI Express configuration space at 0xB0000000, 256 buses.
constexpr UINT32 MachineConfigBase = 0xB0000000;
// Bus 0, device 31, function 0: the hub's device identifier at offset 2.
constexpr UINT32 HubDeviceIdAddress = MachineConfigBase + 0xF8002;

// The legacy configuration mechanism: address at 0xCF8, data at 0xCFC.
constexpr UINT16 ConfigAddressPort = 0xCF8;
constexpr UINT16 ConfigDataPort = 0xCFC;
// q35 host bridge (bus 0, device 0, function 0): the window register, low and high dwords.
constexpr UINT32 WindowRegisterLow = 0x80000060;
constexpr UINT32 WindowRegisterHigh = 0x80000064;
// Enable (bit 0), 256 buses (length field, bits 2:1, 0).
constexpr UINT32 WindowEnable = 0x00000001;
// Bus 0, device 31, function 0, offset 0: vendor and device identifiers.
constexpr UINT32 HubIdentifiersLegacy = 0x8000F800;

static UINT32 LegacyConfigRead32(UINT32 Address) {
  UINT32 Value;
  __asm__ __volatile__("outl %0, %1" : : "a"(Address), "Nd"(ConfigAddressPort));
  __asm__ __volatile__("inl %1, %0" : "=a"(Value) : "Nd"(ConfigDataPort));
  return Value;
}

static void LegacyConfigWrite32(UINT32 Address, UINT32 Value) {
  __asm__ __volatile__("outl %0, %1" : : "a"(Address), "Nd"(ConfigAddressPort));
  __asm__ __volatile__("outl %0, %1" : : "a"(Value), "Nd"(ConfigDataPort));
}

static void OpenConfigWindow() {
  ConsoleWrite("store-wrapper: hub identifiers (legacy access) ");
  ConsoleWriteHex(LegacyConfigRead32(HubIdentifiersLegacy), 8);
  ConsoleWrite("\n");
  LegacyConfigWrite32(WindowRegisterHigh, 0);
  LegacyConfigWrite32(WindowRegisterLow, MachineConfigBase | WindowEnable);
}

struct OneSegmentTable {
  SegmentTableHeader Header;
  SegmentTableEntry Entry0;
};
static_assert(sizeof(OneSegmentTable) == 32);

static constexpr OneSegmentTable SegmentTable = {{{'M', 'C', 'F', 'G'}, sizeof(OneSegmentTable), {}},
                                                 {MachineConfigBase, 0x00000000, 0x0000, 0x00, 0xFF, 0x00000000}};

// Token 0x7D: 0 until a module publishes the board identifier.
static volatile UINT8 BoardId = 0;

static StoreTable Wrapped = {};
static StoreHandoff Handoff = {};
static const EFI_PEI_PPI_DESCRIPTOR WrappedDescriptor = {PpiDescriptorSingle, &PcdPpiGuid, &Wrapped};
static const EFI_PEI_PPI_DESCRIPTOR HandoffDescriptor = {PpiDescriptorSingle, &StoreHandoffGuid, &Handoff};

// "store <Member>(<token>[, <value>]) = <result> from <caller>[ (original)]"
static void LogCall(const char *Member, UINTN Token, const UINT64 *Argument, UINT64 Result, UINT32 ResultDigits,
                    const void *Caller, BOOLEAN Passed) {
  ConsoleWrite("store ");
  ConsoleWrite(Member);
  ConsoleWrite("(");
  ConsoleWriteHex(Token, 2);
  if (Argument != nullptr) {
    ConsoleWrite(", ");
    ConsoleWriteHex(*Argument, 2);
  }
  ConsoleWrite(") = ");
  ConsoleWriteHex(Result, ResultDigits);
  ConsoleWrite(" from ");
  ConsoleWriteHex(reinterpret_cast<UINTN>(Caller), 8);
  ConsoleWrite(Passed ? " (original)\n" : "\n");
}

static UINT8 EFIAPI WrappedGet8(UINTN Token) {
  BOOLEAN Passed = Token != TokenBoardId;
  UINT8 Value = Passed ? Handoff.OriginalStore->Head.Get8(Token) : BoardId;
  LogCall("Get8", Token, nullptr, Value, 2, __builtin_return_address(0), Passed);
  return Value;
}

static UINT64 EFIAPI WrappedGet64(UINTN Token) {
  BOOLEAN Passed = Token != TokenPcieBase;
  UINT64 Value = Passed ? Handoff.OriginalStore->Head.Get64(Token) : MachineConfigBase;
  LogCall("Get64", Token, nullptr, Value, 16, __builtin_return_address(0), Passed);
  return Value;
}

static void *EFIAPI WrappedGetPtr(UINTN Token) {
  BOOLEAN Passed = Token != TokenSegmentTable;
  void *Value = Passed ? Handoff.OriginalStore->Head.GetPtr(Token) : const_cast<OneSegmentTable *>(&SegmentTable);
  LogCall("GetPtr", Token, nullptr, reinterpret_cast<UINTN>(Value), 8, __builtin_return_address(0), Passed);
  return Value;
}

static EFI_STATUS EFIAPI WrappedSet8(UINTN Token, UINT8 Value) {
  BOOLEAN Passed = Token != TokenBoardId;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Passed) {
    Status = Handoff.OriginalStore->Head.Set8(Token, Value);
  } else {
    BoardId = Value;
  }
  UINT64 Argument = Value;
  LogCall("Set8", Token, &Argument, Status, 8, __builtin_return_address(0), Passed);
  return Status;
}

static void LogStatus(const char *What, EFI_STATUS Status) { ConsoleWriteValue("store-wrapper", What, Status); }

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **Services) {
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  void *Original = nullptr;
  EFI_STATUS Status = (*Services)->LocatePpi(Services, &PcdPpiGuid, 0, &Descriptor, &Original);
  if (Status != EFI_SUCCESS) {
    LogStatus("no store to wrap", Status);
    return Status;
  }
  // Member by member: a block copy would need a memcpy this image does not have.
  const StoreTable *Store = static_cast<const StoreTable *>(Original);
  void *const *From = reinterpret_cast<void *const *>(Store);
  volatile void **To = reinterpret_cast<volatile void **>(&Wrapped);
  for (UINT32 I = 0; I < StoreMemberCount; ++I) {
    To[I] = From[I];
  }
  Wrapped.Head.Get8 = WrappedGet8;
  Wrapped.Head.Get64 = WrappedGet64;
  Wrapped.Head.GetPtr = WrappedGetPtr;
  Wrapped.Head.Set8 = WrappedSet8;
  Handoff.OriginalDescriptor = Descriptor;
  Handoff.OriginalStore = Store;

  UINTN Stack = 0;
  __asm__ __volatile__("movl %%esp, %0" : "=r"(Stack));
  ConsoleWrite("store-wrapper: entered at ");
  ConsoleWriteHex(reinterpret_cast<UINTN>(&_ModuleEntryPoint), 8);
  ConsoleWrite(" stack ");
  ConsoleWriteHex(Stack, 8);
  ConsoleWrite("\n");
  OpenConfigWindow();
  ConsoleWrite("store-wrapper: store ");
  ConsoleWriteHex(reinterpret_cast<UINTN>(Store), 8);
  ConsoleWrite(" wrapped by ");
  ConsoleWriteHex(reinterpret_cast<UINTN>(&Wrapped), 8);
  ConsoleWrite(", hub device identifier at ");
  ConsoleWriteHex(HubDeviceIdAddress, 8);
  ConsoleWrite(" reads ");
  ConsoleWriteHex(PhysicalRead16(HubDeviceIdAddress), 4);
  ConsoleWrite("\n");

  auto Install = reinterpret_cast<EFI_PEI_INSTALL_PPI>((*Services)->InstallPpi);
  auto ReInstall = reinterpret_cast<EFI_PEI_REINSTALL_PPI>((*Services)->ReInstallPpi);
  Status = Install(Services, &HandoffDescriptor);
  LogStatus("handoff installed", Status);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  Status = ReInstall(Services, Descriptor, &WrappedDescriptor);
  LogStatus("store reinstalled", Status);
  return Status;
}
