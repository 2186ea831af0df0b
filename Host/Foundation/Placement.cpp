#include "Placement.h"

#include "Hex.h"

namespace Foundation {

namespace {

constexpr uint64_t FourGiB = 0x100000000ull;

using Common::Hex;

std::string Span(const Common::AddressRange &Range) { return Hex(Range.First, 8) + "-" + Hex(Range.Last(), 8); }

}  // namespace

Common::AddressRange FlashRange(uint32_t Address, uint64_t FileBytes) {
  // Rounds up to whole pages: with 4 KiB pages, 5000 bytes take two. The sum is 64-bit, so a range
  // past 4 GiB shows in End instead of wrapping.
  uint64_t Pages = (FileBytes + FlashPage - 1) / FlashPage;
  return {Address, Address + Pages * FlashPage};
}

std::string DeviceRegistersProblem(const Common::AddressRange &Registers) {
  if (Registers.Empty()) return {};
  if (Registers.End > FourGiB)
    return "the hub's configuration registers at " + Hex(Registers.First, 8) + " run past 4 GiB";
  if (Registers.Overlaps(RamRange) || Registers.Overlaps(PortWindowRange)) {
    return "the hub's configuration registers at " + Span(Registers) + " would overlap the emulator's RAM (" +
           Span(RamRange) + ") or the port window";
  }
  return {};
}

std::string FlashAddressProblem(uint32_t Address, uint64_t FileBytes, const Common::AddressRange &DeviceRegisters,
                                uint32_t SectionAlignment) {
  if (Address % FlashPage != 0) return "flash address " + Hex(Address) + " is not 4 KiB aligned";
  // An image that runs in place must start on its section alignment.
  if (SectionAlignment != 0 && Address % SectionAlignment != 0) {
    return "flash address " + Hex(Address) + " is not on the image's section alignment " + Hex(SectionAlignment);
  }
  Common::AddressRange Flash = FlashRange(Address, FileBytes);
  if (Flash.End > FourGiB) {
    return "image of " + Hex(FileBytes) + " bytes at flash address " + Hex(Address) + " runs past 4 GiB";
  }
  std::string Where = "flash range " + Span(Flash) + " overlaps ";
  if (Flash.Overlaps(RamRange)) return Where + "the emulator's RAM " + Span(RamRange);
  if (Flash.Overlaps(PortWindowRange)) return Where + "the port window " + Span(PortWindowRange);
  if (Flash.Overlaps(DeviceRegisters)) return Where + "the hub's configuration registers " + Span(DeviceRegisters);
  return {};
}

Common::Result<std::vector<uint8_t>> PlaceLooseImage(const FirmwareFiles::ExecutableImage &Image, uint32_t Address) {
  FirmwareFiles::Result<FirmwareFiles::ExecutableImage> Placed =
      FirmwareFiles::RebaseImage(Image, FirmwareFiles::VirtualBaseAt(Image, Address));
  if (!Placed) return Common::Error{Common::ErrorKind::CannotRunInPlace, Placed.Error.Message};
  return std::move(Placed->Bytes);
}

}  // namespace Foundation
