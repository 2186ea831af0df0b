/*
 * Reads PE32 image files, checks that each can run in place, and assigns each a flash address.
 * LoadImages handles requests in order, since an image without an address of its own is placed
 * after the one before it. The first problem throws a ToolError, so a caller gets either all
 * images or none.
 */
#include "ImageLoader.h"

#include "Hex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Emulator.h"
#include "InputFile.h"

namespace Tools {

namespace {

constexpr uint64_t FlashPage = 0x1000;

using Board::Hex;

std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::vector<uint8_t> Bytes;
  std::string Error;
  if (!Common::ReadInputFile(Path, Common::ImageFileLimit, Bytes, Error)) {
    throw ToolError{ExitUnreadable, "cannot read image " + Path + ": " + Error};
  }
  return Bytes;
}

// Rounds the file size up to whole pages: 0x1234 bytes occupy 0x2000.
uint64_t FlashSize(const Emulator::PeImage &Image) {
  return (Image.Bytes.size() + FlashPage - 1) / FlashPage * FlashPage;
}

// Why the image cannot lie at Address, or empty. The emulator refuses the same cases; they
// are checked here so that no image runs when a later one would be refused.
std::string FlashAddressProblem(uint32_t Address, uint64_t Size) {
  // Held in 64 bits so that the end cannot wrap. A 0x1000-byte image at 0xFFFFF000 ends at exactly
  // 0x100000000, which the test below still accepts.
  uint64_t First = Address, End = First + Size;
  // High is the last address inside the range while End is one past the image, hence <= on one
  // side and < on the other.
  auto Overlaps = [&](uint64_t Low, uint64_t High) { return First <= High && Low < End; };
  if (Address % FlashPage != 0) return "flash address " + Hex(Address) + " is not 4 KiB aligned";
  if (End > 0x100000000ull) return "it does not fit below 4 GiB at flash address " + Hex(Address);
  if (Overlaps(Emulator::RamBase, Emulator::RamBase + uint64_t{Emulator::RamSize} - 1)) {
    return "flash address " + Hex(Address) + " overlaps the emulator's RAM at " + Hex(Emulator::RamBase);
  }
  if (Overlaps(Emulator::PortWindowFirst, Emulator::PortWindowLast)) {
    return "flash address " + Hex(Address) + " overlaps the hub's port window";
  }
  return {};
}

}  // namespace

std::string FileName(const std::string &Path) { return std::filesystem::path(Path).filename().string(); }

std::vector<FlashImage> LoadImages(const std::vector<ImageRequest> &Requests) {
  std::vector<FlashImage> Images;
  uint64_t NextAddress = Emulator::DefaultFlashAddress;
  for (const ImageRequest &Request : Requests) {
    FlashImage Loaded;
    Loaded.Path = Request.Path;
    Loaded.Name = FileName(Request.Path);
    std::string Error;
    if (!Emulator::ReadPeImage(ReadFile(Request.Path), Loaded.Image, Error)) {
      throw ToolError{ExitNotPe32, Request.Path + " is not a PE32 image: " + Error};
    }
    const Emulator::PeImage &Image = Loaded.Image;
    if (Image.Machine != Emulator::PeMachineI386 || Image.Magic != Emulator::PeMagicPe32) {
      throw ToolError{ExitNotPe32, Request.Path + " is not a PE32 image for IA32: machine " + Hex(Image.Machine) +
                                       ", optional header magic " + Hex(Image.Magic)};
    }
    if (Image.Subsystem != Emulator::PeSubsystemBootServiceDriver) {
      throw ToolError{ExitWrongSubsystem, Request.Path + " has subsystem " + std::to_string(Image.Subsystem) +
                                              ", not an EFI boot-service driver (11)"};
    }
    std::vector<std::string> Problems = Emulator::ExecuteInPlaceProblems(Image);
    if (!Problems.empty()) {
      throw ToolError{ExitCannotRunInPlace, Request.Path + " cannot run in place: " + Problems.front()};
    }
    // Tested before the cast below, which would otherwise cut the address to its low 32 bits. An
    // explicit address does not depend on NextAddress and skips this.
    if (!Request.FlashAddress && NextAddress > 0xFFFFFFFF) {
      throw ToolError{ExitCannotRunInPlace, Request.Path + " does not fit below 4 GiB after the images before it"};
    }
    Loaded.FlashAddress = Request.FlashAddress ? *Request.FlashAddress : static_cast<uint32_t>(NextAddress);
    if (std::string Problem = FlashAddressProblem(Loaded.FlashAddress, FlashSize(Image)); !Problem.empty()) {
      throw ToolError{ExitCannotRunInPlace, Request.Path + " cannot run in place: " + Problem};
    }
    // Also follows an explicit address, so later images continue from there. An image of 0x1234
    // bytes at 0xFFF00000 puts the next at 0xFFF02000. Image refers into Loaded, so this must come
    // before the move.
    NextAddress = Loaded.FlashAddress + FlashSize(Image);
    Images.push_back(std::move(Loaded));
  }
  return Images;
}

}  // namespace Tools
