// Where the machine's own things lie in its temporary RAM (the addresses a module is
// handed are in Emulator.h). The first page holds the stubs (read and execute only); then
// come the platform's data, the unmapped stack guard and the stack (read and write only),
// so that a stray jump or store shows up as a fault. The library's own header.
#pragma once

#include <cstdint>

#include "Emulator.h"
#include "Ppi.h"

namespace Emulator {

using Foundation::RamBase;
using Foundation::RamRange;
using Foundation::RamSize;

constexpr uint32_t PageSize = 0x1000;
constexpr uint32_t StubPage = RamBase;
constexpr uint32_t IdtBase = RamBase + 0x1100;  // IdtBase - 4 holds ServicesPointerAddress
constexpr uint16_t IdtLimit = 256 * 8 - 1;
constexpr uint32_t ServicesTableAddress = RamBase + 0x2000;
constexpr uint32_t PpiDescriptorAddress = RamBase + 0x2300;
constexpr uint32_t PcdGuidAddress = RamBase + 0x2320;
constexpr uint32_t StackTop = RamBase + RamSize - 0x100;

static_assert(ServicesPointerAddress < IdtBase - 4 && IdtBase + IdtLimit < ServicesTableAddress);
static_assert(SegmentTableCopyAddress + SegmentTableCopyLimit <= ModuleInputAddress &&
              ModuleInputAddress + ModuleInputLimit <= StackGuardFirst);
static_assert(StackGuardFirst < StackBottom && StackBottom < StackTop);

constexpr uint32_t ExitStub = Foundation::ExitStub;
constexpr uint32_t StubCount = Foundation::StubCount;
static_assert(StubCount <= PageSize);

// Where the Foundation's data lies in RAM, the services table and the store PPI.
constexpr Foundation::GuestLayout ServicesLayout = {StubPage,
                                                    IdtBase,
                                                    ServicesPointerAddress,
                                                    ServicesTableAddress,
                                                    PcdPpiAddress,
                                                    PpiDescriptorAddress,
                                                    PcdGuidAddress,
                                                    SegmentTableCopyAddress,
                                                    SegmentTableCopyLimit};

// The top of the stack, mapped from the start (GuestMemory.h).
constexpr uint32_t MappedStackFirst = RamBase + RamSize - 0x4000;
static_assert(MappedStackFirst > StackBottom && MappedStackFirst % PageSize == 0);

}  // namespace Emulator
