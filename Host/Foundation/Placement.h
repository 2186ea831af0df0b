// What may lie where in the emulator's 32-bit physical address space. The emulator keeps
// its own RAM (stubs, services table, stack) in one fixed range; an image runs in place
// from flash; every other address goes to the board's bus, where the hub decodes its
// port window and its configuration registers. Flash and RAM must not cover a device, or
// the device's accesses would read memory instead. Every tool and test places images and
// configuration bases through these checks, and Dispatch refuses a run that breaks them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AddressRange.h"
#include "ExecutableImage.h"
#include "FlashBase.h"
#include "HubFamily.h"

namespace Foundation {

// Temporary RAM: clear of low memory, of the configuration spaces a board usually
// decodes and of the port window.
constexpr uint32_t RamBase = 0x10000000;
constexpr uint32_t RamSize = 0x00100000;
constexpr Common::AddressRange RamRange{RamBase, uint64_t{RamBase} + RamSize};

// The hub's port window: PortWindowFirst | port << 16 | offset (the library's form).
constexpr uint32_t PortWindowFirst = PortWindowBase;
constexpr uint32_t PortWindowLast = ::PortWindowLast;
constexpr Common::AddressRange PortWindowRange{PortWindowFirst, uint64_t{PortWindowLast} + 1};

static_assert(!RamRange.Overlaps(PortWindowRange));

// Flash is mapped in whole pages; without an address the first image lies at
// DefaultFlashAddress and each further one at the next page after the one before.
constexpr uint32_t FlashPage = 0x1000;
constexpr uint32_t DefaultFlashAddress = Common::DefaultFlashBase;

// The pages an image of FileBytes bytes takes in flash at Address.
Common::AddressRange FlashRange(uint32_t Address, uint64_t FileBytes);

// Why a device's registers cannot lie at Registers (past 4 GiB, over the emulator's RAM or
// over the port window); empty when they can, or when Registers is empty.
std::string DeviceRegistersProblem(const Common::AddressRange &Registers);

// Why an image of FileBytes bytes cannot run in place at Address on a board that decodes
// DeviceRegisters (empty: none) besides the port window: not 4 KiB aligned, not on the
// image's SectionAlignment, past 4 GiB, over the emulator's RAM, the port window or those
// registers. Empty when it can.
std::string FlashAddressProblem(uint32_t Address, uint64_t FileBytes, const Common::AddressRange &DeviceRegisters,
                                uint32_t SectionAlignment = 1);

// The bytes a loose image (one not inside a volume) runs from when its first byte lies at
// Address: rebased there as a flash layout tool leaves it, since it is linked at 0 (for a
// TE, to the virtual base). Cannot run in place when its relocations cannot be applied.
Common::Result<std::vector<uint8_t>> PlaceLooseImage(const FirmwareFiles::ExecutableImage &Image, uint32_t Address);

}  // namespace Foundation
