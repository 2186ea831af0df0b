#include "ImageLoader.h"

#include <filesystem>

#include "Hex.h"
#include "Placement.h"
#include "ReadFile.h"

namespace Tools {

namespace {

using Common::Hex;

std::vector<uint8_t> ReadImageFile(const std::string &Path) {
  std::vector<uint8_t> Bytes;
  std::string Error;
  if (!Common::ReadFile(Path, Bytes, Error)) throw ToolError{ExitUnreadable, "cannot read image " + Path + ": " + Error};
  return Bytes;
}

}  // namespace

void CheckPlacement(const FlashImage &Image, const Common::AddressRange &DeviceRegisters) {
  std::string Problem = Emulator::FlashAddressProblem(Image.FlashAddress, Image.Image.Bytes.size(), DeviceRegisters);
  if (!Problem.empty()) throw ToolError{ExitCannotRunInPlace, Image.Path + " cannot run in place: " + Problem};
}

std::string FileName(const std::string &Path) { return std::filesystem::path(Path).filename().string(); }

std::vector<FlashImage> LoadImages(const std::vector<ImageRequest> &Requests,
                                   const Common::AddressRange &DeviceRegisters) {
  std::vector<FlashImage> Images;
  uint64_t NextAddress = Emulator::DefaultFlashAddress;
  for (const ImageRequest &Request : Requests) {
    FlashImage Loaded;
    Loaded.Path = Request.Path;
    Loaded.Name = FileName(Request.Path);
    std::string Error;
    if (!Emulator::ReadPeImage(ReadImageFile(Request.Path), Loaded.Image, Error)) {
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
    if (!Request.FlashAddress && NextAddress > 0xFFFFFFFF) {
      throw ToolError{ExitCannotRunInPlace, Request.Path + " does not fit below 4 GiB after the images before it"};
    }
    Loaded.FlashAddress = Request.FlashAddress ? *Request.FlashAddress : static_cast<uint32_t>(NextAddress);
    CheckPlacement(Loaded, DeviceRegisters);
    NextAddress = Emulator::FlashRange(Loaded.FlashAddress, Image.Bytes.size()).End;
    Images.push_back(std::move(Loaded));
  }
  return Images;
}

}  // namespace Tools
