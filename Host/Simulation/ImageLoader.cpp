#include "ImageLoader.h"

#include <filesystem>

#include "FwVol.h"
#include "Hex.h"
#include "Placement.h"
#include "ReadFile.h"
#include "Volume.h"

namespace Simulation {

namespace {

using Common::Hex;

Common::Result<std::vector<uint8_t>> ReadImageFile(const std::string &Path) {
  Common::Result<std::vector<uint8_t>> Bytes = Common::ReadFile(Path, Common::ImageFileLimit);
  if (!Bytes)
    return Common::Error{Common::ErrorKind::Unreadable, "cannot read image " + Path + ": " + Bytes.Error.Message};
  return Bytes;
}

}  // namespace

Common::Status CheckPlacement(const FlashImage &Image, const Common::AddressRange &DeviceRegisters) {
  std::string Problem = Foundation::FlashAddressProblem(Image.FlashAddress, Image.Image.Bytes.size(), DeviceRegisters,
                                                        Image.Image.SectionAlignment);
  if (!Problem.empty())
    return Common::Error{Common::ErrorKind::CannotRunInPlace, Image.Path + " cannot run in place: " + Problem};
  return {};
}

std::string FileName(const std::string &Path) { return std::filesystem::path(Path).filename().string(); }

Common::Result<std::vector<FlashImage>> LoadImages(const std::vector<ImageRequest> &Requests,
                                                   const Common::AddressRange &DeviceRegisters) {
  std::vector<FlashImage> Images;
  uint64_t NextAddress = Foundation::DefaultFlashAddress;
  for (const ImageRequest &Request : Requests) {
    FlashImage Loaded;
    Loaded.Path = Request.Path;
    Loaded.Name = FileName(Request.Path);
    Common::Result<std::vector<uint8_t>> Bytes = ReadImageFile(Request.Path);
    if (!Bytes) return Bytes.Error;
    FirmwareFiles::Result<FirmwareFiles::ExecutableImage> Read = FirmwareFiles::ReadImage(*Bytes);
    if (!Read) {
      return Common::Error{Common::ErrorKind::NotPe32, Request.Path + " is not a PE32 image: " + Read.Error.Message};
    }
    Loaded.Image = std::move(*Read);
    const FirmwareFiles::ExecutableImage &Image = Loaded.Image;
    if (Image.Format == FirmwareFiles::ImageFormat::Te) {
      return Common::Error{Common::ErrorKind::NotPe32,
                           Request.Path +
                               " is a TE image, the form a module takes inside a firmware volume, "
                               "not a PE32 image: give the volume that holds it (e.g. "
                               "build/firmware/PeiModules.fv) or the module's PE32 image (.efi)"};
    }
    if (Common::Status Admitted = FirmwareFiles::CheckLoosePe32(Image); !Admitted) {
      const Common::Error &Refused = Admitted.Error;
      const char *Lead = Refused.Kind == Common::ErrorKind::NotPe32            ? " is not a PE32 image for IA32: "
                         : Refused.Kind == Common::ErrorKind::CannotRunInPlace ? " cannot run in place: "
                                                                               : ": ";
      return Common::Error{Refused.Kind, Request.Path + Lead + Refused.Message};
    }
    if (!Request.FlashAddress && NextAddress > 0xFFFFFFFF) {
      return Common::Error{Common::ErrorKind::CannotRunInPlace,
                           Request.Path + " does not fit below 4 GiB after the images before it"};
    }
    Loaded.FlashAddress = Request.FlashAddress ? *Request.FlashAddress : static_cast<uint32_t>(NextAddress);
    if (Common::Status Placed = CheckPlacement(Loaded, DeviceRegisters); !Placed) return Placed.Error;
    NextAddress = Foundation::FlashRange(Loaded.FlashAddress, Image.Bytes.size()).End;
    Images.push_back(std::move(Loaded));
  }
  return Images;
}

Common::Status CheckFlashLayout(const std::vector<FlashImage> &Images) {
  for (size_t Later = 1; Later < Images.size(); ++Later) {
    const FlashImage &Image = Images[Later];
    Common::AddressRange Range = Foundation::FlashRange(Image.FlashAddress, Image.Image.Bytes.size());
    for (size_t Earlier = 0; Earlier < Later; ++Earlier) {
      const FlashImage &Before = Images[Earlier];
      Common::AddressRange Taken = Foundation::FlashRange(Before.FlashAddress, Before.Image.Bytes.size());
      if (Range.Overlaps(Taken)) {
        return Common::Error{Common::ErrorKind::CannotRunInPlace,
                             Image.Path + " cannot run in place: its flash range " + Hex(Range.First, 8) + "-" +
                                 Hex(Range.Last(), 8) + " overlaps " + Before.Path + " at " + Hex(Taken.First, 8) +
                                 "-" + Hex(Taken.Last(), 8)};
      }
    }
  }
  return {};
}

bool IsVolumeFile(const std::string &Path) {
  Common::Result<std::vector<uint8_t>> Read = Common::ReadFile(Path, Common::ImageFileLimit);
  if (!Read || Read->size() < 2) return false;
  const std::vector<uint8_t> &Bytes = *Read;
  // An image's own signature decides first: a PE32 may hold "_FVH" at 0x28 in its DOS header.
  if ((Bytes[0] == 'M' && Bytes[1] == 'Z') || (Bytes[0] == 'V' && Bytes[1] == 'Z')) return false;
  return FirmwareFiles::HasVolumeSignature(Bytes);
}

Common::Result<LoadedVolume> LoadVolume(const std::string &Path, std::optional<uint32_t> GivenBase,
                                        const Common::AddressRange &DeviceRegisters) {
  Common::Result<std::vector<uint8_t>> Bytes = ReadImageFile(Path);
  if (!Bytes) return Bytes.Error;
  auto Volume = std::make_shared<const std::vector<uint8_t>>(std::move(*Bytes));
  // Its images, rebased to run in place, say where the volume lies.
  std::optional<uint64_t> Built = Foundation::VolumeBaseFromImages(*Volume);
  if (GivenBase && Built && *Built != *GivenBase) {
    return Common::Error{Common::ErrorKind::BadVolume, Path + " was built to lie at " + Hex(*Built) +
                                                           " (its images are rebased to run there), not at the "
                                                           "--flash-address " +
                                                           Hex(*GivenBase) +
                                                           " given: drop --flash-address, or build the volume for " +
                                                           Hex(*GivenBase) + " with fwpack --base " + Hex(*GivenBase)};
  }
  uint32_t Base = GivenBase ? *GivenBase : Built ? static_cast<uint32_t>(*Built) : Foundation::DefaultFlashAddress;
  FirmwareFiles::Result<FirmwareFiles::ParsedVolume> Parsed = Foundation::WalkVolume(*Volume, Base);
  if (!Parsed) return Common::Error{Common::ErrorKind::BadVolume, Path + ": " + Parsed.Error.Message};
  FirmwareFiles::Result<std::vector<Foundation::VolumePeim>> Peims = Foundation::ReadPeims(*Parsed);
  if (!Peims) return Common::Error{Common::ErrorKind::BadVolume, Path + ": " + Peims.Error.Message};
  if (std::string Problem = Foundation::FlashAddressProblem(Base, Volume->size(), DeviceRegisters); !Problem.empty()) {
    return Common::Error{Common::ErrorKind::CannotRunInPlace, Path + " cannot lie at " + Hex(Base) + ": " + Problem};
  }
  LoadedVolume Loaded;
  if (const std::optional<FirmwareFiles::SearchEnd> &End = Parsed->SearchEnded) {
    Loaded.SearchEnded = VolumeSearchEnd{
        Path, FirmwareFiles::FormatGuid(End->Name), End->UiName, End->Offset, End->StoredState, End->State, End->Cause};
  }
  std::vector<FlashImage> &Modules = Loaded.Modules;
  for (const Foundation::VolumePeim &Peim : *Peims) {
    FlashImage Module;
    Module.Path = Path;
    Module.Name = Peim.File->UiName.empty() ? FirmwareFiles::FormatGuid(Peim.File->Name) : Peim.File->UiName;
    Module.FlashAddress = static_cast<uint32_t>(Peim.ImageAddress);
    Module.Image = Peim.Image;
    std::vector<std::string> Problems = FirmwareFiles::ExecuteInPlaceProblems(Module.Image);
    if (!Problems.empty()) {
      std::string Label = (Peim.InVolumeFile.empty() ? "" : Peim.InVolumeFile + ": ") + Peim.File->Label;
      return Common::Error{Common::ErrorKind::CannotRunInPlace,
                           Path + ": " + Label + " cannot run in place: " + Problems.front()};
    }
    VolumeModule InVolume{FirmwareFiles::FormatGuid(Peim.File->Name), Volume, Base, "", {}, Peim.Depex.has_value(), ""};
    if (Peim.Depex) {
      InVolume.DepexSteps = *Peim.Depex;
      InVolume.Depex = FirmwareFiles::FormatDepex(*Peim.Depex);
    }
    Module.InVolume = std::move(InVolume);
    Modules.push_back(std::move(Module));
  }
  for (const Foundation::UndispatchedFile &Skipped : Foundation::FilesNotDispatched(*Parsed)) {
    FlashImage File;
    File.Path = Path;
    File.Name = Skipped.File->UiName.empty() ? FirmwareFiles::FormatGuid(Skipped.File->Name) : Skipped.File->UiName;
    File.FlashAddress = static_cast<uint32_t>(Base + Skipped.File->Offset);
    File.InVolume =
        VolumeModule{FirmwareFiles::FormatGuid(Skipped.File->Name), Volume, Base, "", {}, false, Skipped.Why};
    Modules.push_back(std::move(File));
  }
  return Loaded;
}

}  // namespace Simulation
