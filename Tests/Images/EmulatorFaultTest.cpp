// The emulator itself: how it serves the physical address space and the platform calls,
// and how it stops a module that misbehaves. The programs are small IA32 routines put in
// place of PadArm's entry point, so the rest of the image (headers, relocations) is real.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "BoardFixture.h"
#include "Emulator.h"
#include "ForbiddenInstructions.h"
#include "Hex.h"
#include "ImageFiles.h"
#include "PlatformPrimitives.h"
#include "SimPlatform.h"

using namespace Board;
using Emulator::DispatchOptions;
using Emulator::DispatchResult;
using Emulator::Outcome;

namespace {

// Records every access with its width and value; reads answer ReadValue cut to width.
class RecordingBus : public Bus {
 public:
  uint32_t ReadValue = 0xA5A5A5A5;
  std::vector<Access> Seen;

  uint32_t Read(uint8_t Width, uint32_t Address) override {
    uint32_t Value = Width == 4 ? ReadValue : ReadValue & ((1u << (8 * Width)) - 1);
    Seen.push_back({Direction::Read, Width, Address, Value});
    return Value;
  }
  void Write(uint8_t Width, uint32_t Address, uint32_t Value) override {
    Seen.push_back({Direction::Write, Width, Address, Value});
  }
};

class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PadArmImage().Error, ""); }

  DispatchResult Run(const std::vector<uint8_t> &Code, DispatchOptions Options = {}) {
    Entry = Options.FlashAddress + PadArmImage().Image.EntryPointRva;
    return Emulator::Dispatch(WithEntryCode(Code), Bus, Store, Options);
  }

  RecordingBus Bus;
  ConfigStore Store;
  uint32_t Entry = 0;
};

TEST_F(EmulatorTest, EveryOtherAddressReachesTheBusWithItsWidthAndValue) {
  const std::vector<uint8_t> Code = {
      0xA0, 0x10, 0x00, 0x00, 0x00,                                // mov al, [0x00000010]
      0x66, 0xA1, 0x20, 0x00, 0x00, 0x00,                          // mov ax, [0x00000020]
      0xA1, 0x00, 0x00, 0x00, 0xFD,                                // mov eax, [0xFD000000]
      0xC6, 0x05, 0x30, 0x00, 0x00, 0x00, 0x5A,                    // mov byte [0x00000030], 0x5A
      0x66, 0xC7, 0x05, 0x02, 0x00, 0x00, 0xE0, 0x34, 0x12,        // mov word [0xE0000002], 0x1234
      0xC7, 0x05, 0xF0, 0xFF, 0xFF, 0xFF, 0xEF, 0xBE, 0xAD, 0xDE,  // mov dword [0xFFFFFFF0], 0xDEADBEEF
      0x31, 0xC0,                                                  // xor eax, eax
      0xC3};                                                       // ret
  DispatchResult Result = Run(Code);
  ASSERT_TRUE(Result.Completed()) << Result.Message;
  EXPECT_EQ(Bus.Seen, (std::vector<Access>{Read8(0x00000010, 0xA5), Read16(0x00000020, 0xA5A5),
                                           Read32(0xFD000000, 0xA5A5A5A5), Write8(0x00000030, 0x5A),
                                           Write16(0xE0000002, 0x1234), Write32(0xFFFFFFF0, 0xDEADBEEF)}));
  EXPECT_EQ(Result.Status, 0u);
  EXPECT_TRUE(Result.CalleeSavedIntact);
  EXPECT_EQ(Result.ImageInstructions, 8u);
}

// The bytes of a far jmp through a register inside another instruction do not stop it.
TEST_F(EmulatorTest, AnUntranslatableEncodingInsideAnInstructionRuns) {
  DispatchResult Result = Run({0xB8, 0xFF, 0xE8, 0x00, 0x00, 0x31, 0xC0, 0xC3});  // mov eax, 0xE8FF; xor; ret
  ASSERT_TRUE(Result.Completed()) << Result.Message;
  EXPECT_EQ(Result.ImageInstructions, 3u);
}

// LocatePpi as the Foundation serves it, called by hand: on success *Ppi gets the PPI's
// address; without the PPI the status is EFI_NOT_FOUND and *Ppi keeps what it held. The
// program returns the interface on success, the status if *Ppi was left alone, else 0xBAD.
const std::vector<uint8_t> LocatePcdPpi = {
    0x53, 0x56,                          // push ebx; push esi
    0x8B, 0x5C, 0x24, 0x10,              // mov ebx, [esp+0x10]      ; PeiServices
    0xE8, 0x00, 0x00, 0x00, 0x00, 0x5E,  // call next; next: pop esi
    0x68, 0x11, 0x11, 0x11, 0x11,        // push 0x11111111          ; Ppi, preset
    0x89, 0xE0, 0x50,                    // mov eax, esp; push eax   ; &Ppi
    0x6A, 0x00, 0x6A, 0x00,              // push 0 (descriptor); push 0 (instance)
    0x8D, 0x8E, 0x36, 0x00, 0x00, 0x00,  // lea ecx, [esi+0x36]      ; the GUID below
    0x51, 0x53,                          // push ecx; push ebx
    0x8B, 0x03, 0xFF, 0x50, 0x20,        // mov eax, [ebx]; call [eax+0x20]  ; LocatePpi
    0x83, 0xC4, 0x14, 0x59,              // add esp, 20; pop ecx     ; ecx = Ppi
    0x85, 0xC0, 0x75, 0x04,              // test eax, eax; jnz failed
    0x89, 0xC8, 0xEB, 0x0D,              // mov eax, ecx; jmp done
    0x81, 0xF9, 0x11, 0x11, 0x11, 0x11,  // failed: cmp ecx, 0x11111111
    0x74, 0x05,                          // je done
    0xB8, 0xAD, 0x0B, 0x00, 0x00,        // mov eax, 0xBAD
    0x5E, 0x5B, 0xC3,                    // done: pop esi; pop ebx; ret
    0x58, 0x1C, 0xE8, 0x06, 0xD7, 0x4A, 0xBC, 0x44, 0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80};

TEST_F(EmulatorTest, LocatePpiHandsOutTheStorePpi) {
  DispatchResult Result = Run(LocatePcdPpi);
  ASSERT_TRUE(Result.Completed()) << Result.Message;
  EXPECT_EQ(Result.Status, Emulator::PcdPpiAddress);
  EXPECT_EQ(Store.Calls(), (std::vector<StoreCall>{{StoreOp::LocatePpi, 0, 0}}));
  // Two saved registers, the call to `next`, Ppi, five arguments and the return address
  // of the call into the LocatePpi stub.
  EXPECT_EQ(Result.MaxStackDepth, 36u);
  EXPECT_TRUE(Bus.Seen.empty());
}

TEST_F(EmulatorTest, LocatePpiWithoutThePpiLeavesTheOutParameter) {
  Store.PpiInstalled = false;
  DispatchResult Result = Run(LocatePcdPpi);
  ASSERT_TRUE(Result.Completed()) << Result.Message;
  EXPECT_EQ(Result.Status, 0x8000000Eu);
  EXPECT_EQ(Store.Calls(), (std::vector<StoreCall>{{StoreOp::LocatePpi, 0, 0x8000000E}}));
}

// The PPI database answers alike in the emulator and through the host binding's native
// services table: only instance 0 of the store's GUID, while the board has the store, is
// found; any other request is EFI_NOT_FOUND and reported as one the store does not serve.
// The GUID is the independent copy of the store PPI's stored bytes.
TEST_F(EmulatorTest, LocatePpiFindsOnlyTheStoreInBothRunners) {
  constexpr std::array<uint8_t, 16> StoreGuid = {0x58, 0x1C, 0xE8, 0x06, 0xD7, 0x4A, 0xBC, 0x44,
                                                 0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80};
  std::array<uint8_t, 16> OtherGuid = StoreGuid;
  OtherGuid[15] = 0x81;
  const struct {
    const char *Name;
    std::array<uint8_t, 16> Guid;
    uint8_t Instance;
    bool Installed;
    uint32_t Status;
    size_t Unexpected;
  } Cases[] = {
      {"the store", StoreGuid, 0, true, 0, 0},
      {"a second instance", StoreGuid, 1, true, 0x8000000E, 1},
      {"another GUID", OtherGuid, 0, true, 0x8000000E, 1},
      {"a board without the store", StoreGuid, 0, false, 0x8000000E, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<uint8_t> Code = LocatePcdPpi;
    Code[23] = Case.Instance;  // push INSTANCE
    std::copy(Case.Guid.begin(), Case.Guid.end(), Code.end() - 16);
    Store = {};
    Store.PpiInstalled = Case.Installed;
    DispatchResult Result = Run(Code);
    ASSERT_TRUE(Result.Completed()) << Result.Message;
    EXPECT_EQ(Result.Status, Case.Status == 0 ? Emulator::PcdPpiAddress : Case.Status);
    EXPECT_EQ(Store.Calls(), (std::vector<StoreCall>{{StoreOp::LocatePpi, 0, Case.Status}}));
    EXPECT_EQ(Store.Unexpected().size(), Case.Unexpected);

    ConfigStore Native;
    Native.PpiInstalled = Case.Installed;
    SimPlatform::Binding Bound(Bus, Native);
    EFI_GUID Guid;
    std::memcpy(&Guid, Case.Guid.data(), sizeof Guid);
    void *Ppi = nullptr;
    const EFI_PEI_SERVICES **Services = GetPeiServices();
    EXPECT_EQ((*Services)->LocatePpi(Services, &Guid, Case.Instance, nullptr, &Ppi), Case.Status);
    EXPECT_EQ(Ppi != nullptr, Case.Status == 0);
    EXPECT_EQ(Native.Calls(), Store.Calls());
    EXPECT_EQ(Native.Unexpected().size(), Case.Unexpected);
  }
}

// Each misbehaviour stops the run with its own outcome and a message that says where.
struct Misbehaviour {
  const char *Name;
  std::vector<uint8_t> Code;
  Outcome Expected;
  const char *Message;     // part of the message
  int32_t FaultEipOffset;  // from the entry point; -1: not stated
  uint32_t FaultAddress;   // 0: not stated
  bool FlashIgnoresStores = false;
};

const Misbehaviour Misbehaviours[] = {
    {"InvalidInstruction", {0x0F, 0x0B}, Outcome::InvalidInstruction, "invalid instruction at 0xFFF", 0, 0},
    {"Breakpoint", {0xCC}, Outcome::CpuException, "interrupt or exception 3", -1, 0},
    {"EndlessLoop", {0xEB, 0xFE}, Outcome::LimitReached, "no return after 1000 instructions", 0, 0},
    {"UnprovidedService",
     {0x8B, 0x44, 0x24, 0x08, 0x8B, 0x00, 0xFF, 0x50, 0x18},  // call [(*PeiServices)->InstallPpi]
     Outcome::TrapStub,
     "call to PEI services InstallPpi (offset 0x18)",
     9,
     Foundation::RamBase + 0x20},
    {"JumpIntoLowMemory",
     {0xB8, 0x00, 0x10, 0x00, 0x00, 0xFF, 0xE0},  // mov eax, 0x1000; jmp eax
     Outcome::UnmappedAccess,
     "fetch from 0x1000",
     -1,
     0x1000},
    {"StoreIntoTheStubs",
     {0xC6, 0x05, 0x00, 0x00, 0x00, 0x10, 0x00},  // mov byte [0x10000000], 0
     Outcome::UnmappedAccess,
     "1-byte write to 0x10000000, which is read-only",
     0,
     0x10000000},
    {"PortInput", {0xE4, 0x80}, Outcome::UnmappedAccess, "input from I/O port 0x80", 0, 0x80},
    // Far jmp and call through a register: invalid encodings the CPU model cannot even
    // translate; the run must end at them, not lose the process. The first after a nop in
    // the same block, the second behind prefixes.
    {"FarJumpThroughARegister", {0x90, 0xFF, 0xEF}, Outcome::InvalidInstruction, "invalid instruction at 0xFFF", 1, 0},
    {"FarCallThroughARegister",
     {0x90, 0x66, 0xF0, 0xFF, 0xD9},
     Outcome::InvalidInstruction,
     "invalid instruction at 0xFFF",
     1,
     0},
    {"ClobbersEbx",
     {0xBB, 0x01, 0x00, 0x00, 0x00, 0x31, 0xC0, 0xC3},  // mov ebx, 1; xor eax, eax; ret
     Outcome::CallingConvention,
     "EBX 0xB0B0B0B0 -> 0x1",
     -1,
     0},
    {"PopsItsArguments",
     {0x31, 0xC0, 0xC2, 0x08, 0x00},  // xor eax, eax; ret 8
     Outcome::CallingConvention,
     "ESP",
     -1,
     0},
    // The CPU model runs these as no-ops; a module has no business executing them.
    {"Sysenter", {0x0F, 0x34}, Outcome::ForbiddenInstruction, "sysenter at 0xFFF", 0, 0},
    {"Syscall", {0x0F, 0x05}, Outcome::ForbiddenInstruction, "syscall at 0xFFF", 0, 0},
    {"Wrmsr",
     {0x31, 0xC0, 0x31, 0xD2, 0x0F, 0x30},  // xor eax, eax; xor edx, edx; wrmsr
     Outcome::ForbiddenInstruction,
     "wrmsr at 0xFFF",
     4,
     0},
    {"LgdtWithPrefix", {0x66, 0x0F, 0x01, 0x10}, Outcome::ForbiddenInstruction, "lgdt", 0, 0},
    {"Hlt", {0xF4}, Outcome::ForbiddenInstruction, "hlt", 0, 0},
    // Locates the store PPI and calls its first member, SetSku, which no board provides:
    //   push ebx; push esi; mov ebx, [esp+0x10]; call next; next: pop esi
    //   push 0x11111111; mov eax, esp; push eax; push 0; push 0; lea ecx, [esi+0x28]
    //   push ecx; push ebx; mov eax, [ebx]; call [eax+0x20]; add esp, 20; pop ecx
    //   push 0; call [ecx]; add esp, 4; pop esi; pop ebx; ret; the PPI's GUID
    {"UnprovidedStoreMember",
     {0x53, 0x56, 0x8B, 0x5C, 0x24, 0x10, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x5E, 0x68, 0x11, 0x11, 0x11, 0x11,
      0x89, 0xE0, 0x50, 0x6A, 0x00, 0x6A, 0x00, 0x8D, 0x8E, 0x28, 0x00, 0x00, 0x00, 0x51, 0x53, 0x8B, 0x03,
      0xFF, 0x50, 0x20, 0x83, 0xC4, 0x14, 0x59, 0x6A, 0x00, 0xFF, 0x11, 0x83, 0xC4, 0x04, 0x5E, 0x5B, 0xC3,
      0x58, 0x1C, 0xE8, 0x06, 0xD7, 0x4A, 0xBC, 0x44, 0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80},
     Outcome::TrapStub,
     "call to configuration-store PPI SetSku (offset 0x0)",
     45,
     Foundation::RamBase + 0x80},
    // sub esp, 0x100000: the stack pointer leaves the stack before anything is stored.
    {"StackPointerBelowTheStack",
     {0x81, 0xEC, 0x00, 0x00, 0x10, 0x00, 0x50},
     Outcome::StackOverflow,
     "stack overflow: the stack pointer 0xFFFFEF4 is below the stack",
     6,
     0},
    {"StoreIntoTheStubsFromFlash",
     {0xC6, 0x05, 0x00, 0x00, 0x00, 0x10, 0x00},  // mov byte [0x10000000], 0
     Outcome::UnmappedAccess,
     "1-byte write to 0x10000000, which is read-only",
     0,
     0x10000000,
     true},
};

class EmulatorMisbehaviour : public EmulatorTest, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(EmulatorMisbehaviour, StopsWithItsOwnOutcome) {
  DispatchOptions Options;
  Options.InstructionLimit = 1000;
  Options.FlashIgnoresStores = GetParam().FlashIgnoresStores;
  DispatchResult Result = Run(GetParam().Code, Options);
  EXPECT_EQ(Result.Result, GetParam().Expected) << Emulator::Describe(Result.Result) << ": " << Result.Message;
  EXPECT_NE(Result.Message.find(GetParam().Message), std::string::npos) << Result.Message;
  EXPECT_FALSE(Result.Completed());
  EXPECT_TRUE(Bus.Seen.empty()) << "a fault must not reach the board";
  EXPECT_LE(Result.TotalInstructions, Options.InstructionLimit + 1);
  if (GetParam().FaultEipOffset >= 0) {
    EXPECT_EQ(Result.FaultEip, Entry + GetParam().FaultEipOffset);
  }
  if (GetParam().FaultAddress != 0) {
    EXPECT_EQ(Result.FaultAddress, GetParam().FaultAddress);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, EmulatorMisbehaviour, ::testing::ValuesIn(Misbehaviours),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Every instruction the emulator refuses, by its encoding in the processor manuals (the
// independent copy of the emulator's list), and encodings beside them that are other,
// unprivileged instructions and must run: the register forms of group 7 among them.
struct Encoding {
  const char *Name;
  std::vector<uint8_t> Bytes;
  const char *Forbidden;  // the mnemonic reported; nullptr: allowed
};

const Encoding Encodings[] = {
    {"syscall", {0x0F, 0x05}, "syscall"},
    {"sysret", {0x0F, 0x07}, "sysret"},
    {"invd", {0x0F, 0x08}, "invd"},
    {"wbinvd", {0x0F, 0x09}, "wbinvd"},
    {"wrmsr", {0x0F, 0x30}, "wrmsr"},
    {"rdmsr", {0x0F, 0x32}, "rdmsr"},
    {"sysenter", {0x0F, 0x34}, "sysenter"},
    {"sysexit", {0x0F, 0x35}, "sysexit"},
    {"rsm", {0x0F, 0xAA}, "rsm"},
    {"mov cr0, eax", {0x0F, 0x22, 0xC0}, "mov to a control register"},
    {"mov dr7, eax", {0x0F, 0x23, 0xF8}, "mov to a debug register"},
    {"hlt", {0xF4}, "hlt"},
    {"cs hlt", {0x2E, 0xF4}, "hlt"},
    {"lldt ax", {0x0F, 0x00, 0xD0}, "lldt"},
    {"lldt [eax]", {0x0F, 0x00, 0x10}, "lldt"},
    {"ltr [eax]", {0x0F, 0x00, 0x18}, "ltr"},
    {"lgdt [eax]", {0x0F, 0x01, 0x10}, "lgdt"},
    {"lidt [eax]", {0x0F, 0x01, 0x18}, "lidt"},
    {"lmsw ax", {0x0F, 0x01, 0xF0}, "lmsw"},
    {"lmsw [eax]", {0x0F, 0x01, 0x30}, "lmsw"},
    {"invlpg [eax]", {0x0F, 0x01, 0x38}, "invlpg"},
    {"o16 invlpg [disp32]", {0x66, 0x0F, 0x01, 0x3D, 0x00, 0x10, 0x00, 0x00}, "invlpg"},
    {"sldt [eax]", {0x0F, 0x00, 0x00}, nullptr},
    {"verr ax", {0x0F, 0x00, 0xE0}, nullptr},
    {"sgdt [eax]", {0x0F, 0x01, 0x00}, nullptr},
    {"smsw eax", {0x0F, 0x01, 0xE0}, nullptr},
    {"xgetbv", {0x0F, 0x01, 0xD0}, nullptr},  // group 7 reg 2, register form: not lgdt
    {"xtest", {0x0F, 0x01, 0xD6}, nullptr},   // group 7 reg 2, register form
    {"rdtscp", {0x0F, 0x01, 0xF9}, nullptr},  // group 7 reg 7, register form: not invlpg
    {"cpuid", {0x0F, 0xA2}, nullptr},
    {"nop", {0x90}, nullptr},
    // Bytes that end before the instruction does are not read past.
    {"a lone 0F", {0x0F}, nullptr},
    {"group 7 without its ModRM", {0x0F, 0x01}, nullptr},
    {"prefixes alone", {0x66, 0xF3}, nullptr},
};

TEST(ForbiddenInstructionTest, EveryEntryByItsEncoding) {
  for (const Encoding &Row : Encodings) {
    SCOPED_TRACE(Row.Name);
    const char *Found = Emulator::ForbiddenInstruction(Row.Bytes.data(), Row.Bytes.size());
    EXPECT_EQ(Found == nullptr ? std::string("(allowed)") : std::string(Found),
              Row.Forbidden == nullptr ? std::string("(allowed)") : std::string(Row.Forbidden));
  }
}

// The PPI descriptor LocatePpi hands out, read back by the module: a routine at PadArm's
// entry locates the store PPI with a descriptor out-parameter and copies the descriptor
// (12 bytes) to its input and the GUID it points to after it:
//   push ebx; push esi; push edi; mov edi, [esp+0x10] (the input); mov ebx, [esp+0x14]
//   call next; next: pop esi; lea eax, [edi+0x40]; push eax (&Ppi); lea eax, [edi+0x44]
//   push eax (&Descriptor); push 0; lea ecx, [esi+0x39] (the GUID); push ecx; push ebx
//   mov eax, [ebx]; call [eax+0x20]; add esp, 20; mov esi, [edi+0x44]; cld
//   mov ecx, 3; rep movsd; add edi, 4; mov esi, [esi-8]; mov ecx, 4; rep movsd
//   xor eax, eax; pop edi; pop esi; pop ebx; ret; the PPI's GUID
TEST_F(EmulatorTest, LocatePpiHandsOutItsDescriptor) {
  const std::vector<uint8_t> Code = {
      0x53, 0x56, 0x57, 0x8B, 0x7C, 0x24, 0x10, 0x8B, 0x5C, 0x24, 0x14, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x5E, 0x8D,
      0x47, 0x40, 0x50, 0x8D, 0x47, 0x44, 0x50, 0x6A, 0x00, 0x8D, 0x8E, 0x39, 0x00, 0x00, 0x00, 0x51, 0x53, 0x8B,
      0x03, 0xFF, 0x50, 0x20, 0x83, 0xC4, 0x14, 0x8B, 0x77, 0x44, 0xFC, 0xB9, 0x03, 0x00, 0x00, 0x00, 0xF3, 0xA5,
      0x83, 0xC7, 0x04, 0x8B, 0x76, 0xF8, 0xB9, 0x04, 0x00, 0x00, 0x00, 0xF3, 0xA5, 0x31, 0xC0, 0x5F, 0x5E, 0x5B,
      0xC3, 0x58, 0x1C, 0xE8, 0x06, 0xD7, 0x4A, 0xBC, 0x44, 0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80};
  Emulator::Machine Once(WithEntryCode(Code));
  ASSERT_TRUE(Once.Ready()) << Once.Ready().Error.Message;
  std::vector<uint8_t> Io(0x48, 0);
  DispatchResult Result = Once.Dispatch(Bus, Store, Io);
  ASSERT_TRUE(Result.Completed()) << Result.Message;
  auto Dword = [&Io](size_t At) {
    return uint32_t{Io[At]} | uint32_t{Io[At + 1]} << 8 | uint32_t{Io[At + 2]} << 16 | uint32_t{Io[At + 3]} << 24;
  };
  EXPECT_EQ(Dword(0x40), Emulator::PcdPpiAddress);  // *Ppi
  EXPECT_NE(Dword(0x44), 0u);                       // *Descriptor
  EXPECT_EQ(Dword(0x00), 0x80000010u);              // flags: a PPI, the last of its list
  EXPECT_EQ(Dword(0x08), Emulator::PcdPpiAddress);  // the interface
  EXPECT_EQ(std::vector<uint8_t>(Io.begin() + 0x10, Io.begin() + 0x20),
            (std::vector<uint8_t>{0x58, 0x1C, 0xE8, 0x06, 0xD7, 0x4A, 0xBC, 0x44, 0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7,
                                  0x24, 0x80}));
  EXPECT_EQ(Store.Calls(), (std::vector<StoreCall>{{StoreOp::LocatePpi, 0, 0}}));
}

TEST_F(EmulatorTest, RecursionStopsAtTheGuardBelowTheStack) {
  DispatchResult Result = Run({0xE8, 0xFB, 0xFF, 0xFF, 0xFF});  // call itself
  EXPECT_EQ(Result.Result, Outcome::StackOverflow) << Result.Message;
  // The entry's stack pointer is 0x100FFEF4; the first push that misses the stack writes
  // 0x1002FFFC, the top dword of the guard: 0xCFEF8 bytes below.
  EXPECT_NE(Result.Message.find("stack overflow: 4-byte access to 0x1002FFFC in the guard below the stack, "
                                "851704 bytes below the entry's stack pointer"),
            std::string::npos)
      << Result.Message;
  EXPECT_EQ(Result.FaultAddress, 0x1002FFFCu);
  EXPECT_TRUE(Bus.Seen.empty());
  EXPECT_TRUE(Store.Calls().empty());
}

// The instruction limit is the number of instructions allowed: the entry of this program
// returns after exactly two.
TEST_F(EmulatorTest, InstructionLimitAllowsExactlyThatMany) {
  const std::vector<uint8_t> Code = {0x31, 0xC0, 0xC3};  // xor eax, eax; ret
  DispatchOptions Options;
  Options.InstructionLimit = 2;
  EXPECT_TRUE(Run(Code, Options).Completed());
  Options.InstructionLimit = 1;
  DispatchResult Result = Run(Code, Options);
  EXPECT_EQ(Result.Result, Outcome::LimitReached);
  EXPECT_EQ(Result.FaultEip, Entry + 2);

  // The instruction after the limit's last does not execute: its store never reaches the
  // bus. xor eax, eax; mov [0x30], al; mov [0x34], al; ret
  const std::vector<uint8_t> Stores = {0x31, 0xC0, 0xA2, 0x30, 0x00, 0x00, 0x00, 0xA2, 0x34, 0x00, 0x00, 0x00, 0xC3};
  for (uint64_t Limit : {1, 2, 3}) {
    SCOPED_TRACE(Limit);
    Bus.Seen.clear();
    Options.InstructionLimit = Limit;
    Result = Run(Stores, Options);
    EXPECT_EQ(Result.Result, Outcome::LimitReached);
    EXPECT_EQ(Result.FaultEip, Entry + (Limit == 1 ? 2 : Limit == 2 ? 7 : 12));
    EXPECT_EQ(Result.TotalInstructions, Limit);
    std::vector<Access> Expected = {Write8(0x30, 0x00), Write8(0x34, 0x00)};
    Expected.resize(Limit - 1);
    EXPECT_EQ(Bus.Seen, Expected);
  }
}

// A store call is counted in the image only where the image executes: 24 instructions of
// LocatePcdPpi (15 up to the call, 9 after it) and the one `ret` of the platform's stub.
TEST_F(EmulatorTest, StubInstructionsAreNotTheImages) {
  DispatchResult Result = Run(LocatePcdPpi);
  ASSERT_TRUE(Result.Completed()) << Result.Message;
  EXPECT_EQ(Result.ImageInstructions, 24u);
  EXPECT_EQ(Result.TotalInstructions, 25u);
}

// xor edi, edi; again: mov [edi], edi; add edi, 4; jmp again: a new address every time.
const std::vector<uint8_t> DistinctWrites = {0x31, 0xFF, 0x89, 0x3F, 0x83, 0xC7, 0x04, 0xEB, 0xF9};

TEST_F(EmulatorTest, AccessLimitStopsARunThatKeepsMakingNewAccesses) {
  DispatchOptions Options;
  Options.AccessLimit = 3;
  DispatchResult Result = Run(DistinctWrites, Options);
  EXPECT_EQ(Result.Result, Outcome::AccessLimitReached) << Result.Message;
  EXPECT_NE(Result.Message.find("stopped after 3 distinct accesses and store calls"), std::string::npos)
      << Result.Message;
  EXPECT_EQ(Bus.Seen, (std::vector<Access>{Write32(0x0, 0x0), Write32(0x4, 0x4), Write32(0x8, 0x8)}));
  EXPECT_EQ(Result.DistinctAccesses, 3u);
}

TEST_F(EmulatorTest, DefaultAccessLimitBoundsWhatARunLeavesToRecord) {
  DispatchResult Result = Run(DistinctWrites);
  EXPECT_EQ(Result.Result, Outcome::AccessLimitReached) << Result.Message;
  EXPECT_EQ(Bus.Seen.size(), 50000u);  // the documented default
  EXPECT_LT(Result.TotalInstructions, DispatchOptions{}.InstructionLimit);
}

TEST_F(EmulatorTest, IdenticalAccessesAndStoreCallsCountAsTheyFold) {
  // again: mov [0x40], eax; jmp again: one access, repeated.
  const std::vector<uint8_t> SameWrite = {0xA3, 0x40, 0x00, 0x00, 0x00, 0xEB, 0xF9};
  DispatchOptions Options;
  Options.AccessLimit = 2;
  Options.InstructionLimit = 1000;
  DispatchResult Result = Run(SameWrite, Options);
  EXPECT_EQ(Result.Result, Outcome::LimitReached) << Result.Message;
  EXPECT_EQ(Result.DistinctAccesses, 1u);
  EXPECT_EQ(Bus.Seen.size(), 500u);

  // Every store call counts: LocatePpi alone reaches a limit of 1.
  Options.AccessLimit = 1;
  Result = Run(LocatePcdPpi, Options);
  EXPECT_EQ(Result.Result, Outcome::AccessLimitReached) << Result.Message;
  EXPECT_EQ(Store.Calls().size(), 1u);
}

// LocatePpi with its Ppi out-parameter aimed at PpiOut; the entry returns what PpiOut
// holds afterwards:
//   push ebx; push esi; mov ebx, [esp+0x10]; call next; next: pop esi
//   push PpiOut; push 0; push 0; lea ecx, [esi+0x22] (the GUID); push ecx; push ebx
//   mov eax, [ebx]; call [eax+0x20]; add esp, 20; mov eax, [PpiOut]; pop esi; pop ebx; ret
std::vector<uint8_t> LocateInto(uint32_t PpiOut) {
  auto Le = [](uint32_t V) {
    return std::vector<uint8_t>{uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
  };
  std::vector<uint8_t> Code = {0x53, 0x56, 0x8B, 0x5C, 0x24, 0x10, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x5E, 0x68};
  for (uint8_t B : Le(PpiOut)) Code.push_back(B);
  for (uint8_t B : {0x6A, 0x00, 0x6A, 0x00, 0x8D, 0x8E, 0x22, 0x00, 0x00, 0x00, 0x51,
                    0x53, 0x8B, 0x03, 0xFF, 0x50, 0x20, 0x83, 0xC4, 0x14, 0xA1}) {
    Code.push_back(B);
  }
  for (uint8_t B : Le(PpiOut)) Code.push_back(B);
  for (uint8_t B : {0x5E, 0x5B, 0xC3, 0x58, 0x1C, 0xE8, 0x06, 0xD7, 0x4A, 0xBC, 0x44, 0x83, 0x90, 0xF1, 0x02, 0x65,
                    0xF7, 0x24, 0x80}) {
    Code.push_back(B);
  }
  return Code;
}

// The image's writable data, where it lies at the default flash address.
uint32_t PadArmData() {
  for (const FirmwareFiles::ImageSection &Section : PadArmImage().Image.Sections) {
    if (FirmwareFiles::IsWritable(Section)) return Foundation::DefaultFlashAddress + Section.VirtualAddress;
  }
  return 0;
}

constexpr uint32_t GuidOffset = 0x2D;  // in LocateInto's program

// Code that rewrites one of its own instructions Count times, then returns 0:
//   push ebx; mov ecx, Count; call next; next: pop ebx
//   again: mov [ebx+5], cl (the immediate of the mov below); mov al, 0; dec ecx; jnz again
//   pop ebx; xor eax, eax; ret
// The CPU model translates the block again after every rewrite and kept each translation:
// 800,000 rewrites took 1.1 GB and crashed the process inside the library.
std::vector<uint8_t> RewritesItself(uint32_t Count) {
  return {0x53,
          0xB9,
          uint8_t(Count),
          uint8_t(Count >> 8),
          uint8_t(Count >> 16),
          uint8_t(Count >> 24),
          0xE8,
          0x00,
          0x00,
          0x00,
          0x00,
          0x5B,
          0x88,
          0x4B,
          0x05,
          0xB0,
          0x00,
          0x49,
          0x75,
          0xF8,
          0x5B,
          0x31,
          0xC0,
          0xC3};
}

// Flash that takes stores keeps the image's code read-only: the first store into it ends
// the image, where it is, before the CPU model sees a rewrite. Flash that drops stores
// drops every one and the code runs as it was. The data beside the code (on its page)
// takes stores, and nothing in writable flash but the code runs.
TEST_F(EmulatorTest, CodeThatRewritesItselfEndsAtItsFirstStoreIntoWritableFlash) {
  DispatchOptions Options;
  Options.FlashIgnoresStores = false;
  DispatchResult Result = Run(RewritesItself(800'000), Options);
  EXPECT_EQ(Result.Result, Outcome::UnmappedAccess) << Result.Message;
  EXPECT_NE(Result.Message.find("1-byte write to " + Common::Hex(Entry + 16) +
                                " is into the image's code, which is read-only while it runs"),
            std::string::npos)
      << Result.Message;
  EXPECT_EQ(Result.FaultEip, Entry + 12);
  EXPECT_EQ(Result.FaultAddress, Entry + 16);
  EXPECT_EQ(Result.ImageInstructions, 5u);

  Options.FlashIgnoresStores = true;
  Result = Run(RewritesItself(800'000), Options);
  ASSERT_TRUE(Result.Completed()) << Result.Message;
  EXPECT_EQ(Result.IgnoredStores, 800'000u);
  EXPECT_EQ(Result.ImageInstructions, 4 + 4 * 800'000u + 3);

  // mov dword [Data], 0x12345678; mov eax, [Data]; ret: the data lies on the code's page.
  uint32_t Data = PadArmData();
  ASSERT_EQ(Data / 0x1000, Entry / 0x1000) << "the image's data no longer shares a page with its code";
  auto Le = [](uint32_t V) {
    return std::vector<uint8_t>{uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
  };
  std::vector<uint8_t> Code = {0xC7, 0x05};
  for (uint8_t B : Le(Data)) Code.push_back(B);
  for (uint8_t B : {0x78, 0x56, 0x34, 0x12, 0xA1}) Code.push_back(B);
  for (uint8_t B : Le(Data)) Code.push_back(B);
  Code.push_back(0xC3);
  Options.FlashIgnoresStores = false;
  Result = Run(Code, Options);
  ASSERT_TRUE(Result.Completed()) << Result.Message;
  EXPECT_EQ(Result.Status, 0x12345678u);

  // mov eax, Data; jmp eax: the data does not run, nor do the headers.
  for (uint32_t Target : {Data, Options.FlashAddress}) {
    Code = {0xB8};
    for (uint8_t B : Le(Target)) Code.push_back(B);
    Code.insert(Code.end(), {0xFF, 0xE0});
    Result = Run(Code, Options);
    EXPECT_EQ(Result.Result, Outcome::UnmappedAccess) << Result.Message;
    EXPECT_NE(Result.Message.find("fetch from " + Common::Hex(Target) + ", which is not the image's code"),
              std::string::npos)
        << Result.Message;
    EXPECT_EQ(Result.FaultEip, Target);
  }
  EXPECT_TRUE(Bus.Seen.empty());
}

// The Foundation's store into *Ppi meets the memory the image's own store would: flash
// that drops stores drops it too, writable flash takes it in the image's data and ends
// the image at its code, and the stub page refuses it.
TEST_F(EmulatorTest, LocatePpiStoresObeyTheImagesProtection) {
  DispatchOptions Options;
  uint32_t Guid = Options.FlashAddress + PadArmImage().Image.EntryPointRva + GuidOffset;
  ASSERT_NE(PadArmData(), 0u);
  for (bool Flash : {false, true}) {
    SCOPED_TRACE(Flash ? "flash" : "writable");
    Options.FlashIgnoresStores = Flash;
    DispatchResult Result = Run(LocateInto(PadArmData()), Options);
    ASSERT_TRUE(Result.Completed()) << Result.Message;
    EXPECT_EQ(Result.Status == Emulator::PcdPpiAddress, !Flash) << Result.Status;
    EXPECT_EQ(Result.IgnoredStores, Flash ? 1u : 0u);

    Result = Run(LocateInto(Guid), Options);
    if (Flash) {
      ASSERT_TRUE(Result.Completed()) << Result.Message;
      EXPECT_EQ(Result.Status, 0x06E81C58u);  // the GUID's first dword, left alone
    } else {
      EXPECT_EQ(Result.Result, Outcome::UnmappedAccess);
      EXPECT_NE(Result.Message.find("LocatePpi out-parameter at " + Common::Hex(Guid) +
                                    " is into the image's code, which is read-only while it runs"),
                std::string::npos)
          << Result.Message;
    }

    Result = Run(LocateInto(Foundation::RamBase + 0x10), Options);
    EXPECT_EQ(Result.Result, Outcome::UnmappedAccess);
    EXPECT_NE(Result.Message.find("LocatePpi out-parameter at 0x10000010 is read-only"), std::string::npos)
        << Result.Message;

    Result = Run(LocateInto(0x00001000), Options);
    EXPECT_EQ(Result.Result, Outcome::UnmappedAccess);
    EXPECT_NE(Result.Message.find("is not RAM or the image"), std::string::npos) << Result.Message;
  }
  EXPECT_TRUE(Bus.Seen.empty());
}

// A run stopped, in each way the emulator stops one, after a store into the image's
// writable data (stuck, or dropped by flash). Under the sanitizer build this also checks
// that the CPU model leaves nothing behind when a run ends there.
struct StopAfterStore {
  const char *Name;
  std::vector<uint8_t> Tail;  // runs after the store
  Outcome Expected;
};

class EmulatorStopAfterStore : public EmulatorTest, public ::testing::WithParamInterface<StopAfterStore> {};

TEST_P(EmulatorStopAfterStore, EndsWithItsOutcome) {
  uint32_t Data = 0;
  for (const FirmwareFiles::ImageSection &Section : PadArmImage().Image.Sections) {
    if (FirmwareFiles::IsWritable(Section)) Data = Foundation::DefaultFlashAddress + Section.VirtualAddress;
  }
  ASSERT_NE(Data, 0u);
  std::vector<uint8_t> Code = {
      0xC7, 0x05, uint8_t(Data), uint8_t(Data >> 8), uint8_t(Data >> 16), uint8_t(Data >> 24), 0x78,
      0x56, 0x34, 0x12};  // mov dword [Data], 0x12345678
  Code.insert(Code.end(), GetParam().Tail.begin(), GetParam().Tail.end());
  for (bool Flash : {false, true}) {
    DispatchOptions Options;
    Options.FlashIgnoresStores = Flash;
    Options.InstructionLimit = 1000;
    Options.AccessLimit = 3;
    DispatchResult Result = Run(Code, Options);
    EXPECT_EQ(Result.Result, GetParam().Expected) << Result.Message;
    EXPECT_EQ(Result.IgnoredStores, Flash ? 1u : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, EmulatorStopAfterStore,
    ::testing::Values(StopAfterStore{"InvalidInstruction", {0x0F, 0x0B}, Outcome::InvalidInstruction},
                      StopAfterStore{"Forbidden", {0x0F, 0x30}, Outcome::ForbiddenInstruction},
                      StopAfterStore{
                          "TrapStub", {0x8B, 0x44, 0x24, 0x08, 0x8B, 0x00, 0xFF, 0x50, 0x18}, Outcome::TrapStub},
                      StopAfterStore{"InstructionLimit", {0xEB, 0xFE}, Outcome::LimitReached},
                      StopAfterStore{"AccessLimit", DistinctWrites, Outcome::AccessLimitReached},
                      StopAfterStore{"Returns", {0x31, 0xC0, 0xC3}, Outcome::Completed}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(EmulatorTest, StackDepthCountsFromTheEntryStackPointer) {
  const std::vector<uint8_t> Code = {0x83, 0xEC, 0x40,                          // sub esp, 0x40
                                     0xC7, 0x04, 0x24, 0x00, 0x00, 0x00, 0x00,  // mov dword [esp], 0
                                     0x83, 0xC4, 0x40,                          // add esp, 0x40
                                     0x31, 0xC0, 0xC3};                         // xor eax, eax; ret
  DispatchResult Result = Run(Code);
  ASSERT_TRUE(Result.Completed()) << Result.Message;
  EXPECT_EQ(Result.MaxStackDepth, 0x40u);
}

// Flash addresses the emulator cannot honour are refused before anything runs.
struct BadFlash {
  const char *Name;
  uint32_t Address;
  const char *Message;
  Common::AddressRange DeviceRegisters = {};  // what the board decodes besides the port window
};

// The default board's hub registers: bus 0, device 31, functions 0 and 1 at base 0x80000000.
constexpr Common::AddressRange HubRegisters{0x800F8000, 0x800FA000};

const BadFlash BadFlashAddresses[] = {
    {"Misaligned", 0xFFF00800, "is not 4 KiB aligned"},
    {"OnRam", Foundation::RamBase, "overlaps the emulator's RAM"},
    {"OnRamEnd", Foundation::RamBase + Foundation::RamSize - 0x1000, "overlaps the emulator's RAM"},
    {"OnPortWindow", 0xFD000000, "overlaps the port window"},
    {"OnPortWindowEnd", 0xFDFFF000, "overlaps the port window"},
    {"PastFourGiB", 0xFFFFF000, "runs past 4 GiB"},  // the image below is grown to two pages
    {"OnHubRegisters", 0x800F9000, "overlaps the hub's configuration registers 0x800F8000-0x800F9FFF", HubRegisters},
    {"JustBelowHubRegisters", 0x800F7000, "overlaps the hub's configuration registers", HubRegisters},
    {"HubRegistersInRam",
     Foundation::DefaultFlashAddress,
     "would overlap the emulator's RAM",
     {0x100F8000, 0x100FA000}},
};

class EmulatorFlashAddress : public ::testing::TestWithParam<BadFlash> {};

TEST_P(EmulatorFlashAddress, IsRefused) {
  ASSERT_EQ(StrapReaderImage().Error, "");
  RecordingBus Bus;
  ConfigStore Store;
  DispatchOptions Options;
  Options.FlashAddress = GetParam().Address;
  Options.DeviceRegisters = GetParam().DeviceRegisters;
  // A file that spans two flash pages, so that the last page below 4 GiB cannot hold it.
  FirmwareFiles::ExecutableImage Image = StrapReaderImage().Image;
  Image.Bytes.resize(0x1001, 0);
  DispatchResult Result = Emulator::Dispatch(Image, Bus, Store, Options);
  EXPECT_EQ(Result.Result, Outcome::Refused);
  EXPECT_NE(Result.Message.find(GetParam().Message), std::string::npos) << Result.Message;
  EXPECT_TRUE(Bus.Seen.empty());
  EXPECT_TRUE(Store.Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Options, EmulatorFlashAddress, ::testing::ValuesIn(BadFlashAddresses),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
