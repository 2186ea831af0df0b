#include "TestImage.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "FwVol.h"
#include "Modules.h"
#include "StoreHandoff.h"

namespace Ovmf {

using namespace FirmwareFiles;

namespace {

// File GUIDs of the test-only modules.
constexpr Guid StoreWrapperGuid = GuidFromText("B7E3A1D4-0C5F-4E2B-9A86-3D1F7C4E5B20");
constexpr Guid StoreRestorerGuid = GuidFromText("C2F4B8E6-1D7A-4F3C-8B95-4E2A6D8F7C31");
// The copy shares StrapReader's image but needs a file GUID of its own, because the GUID is the
// file's name in the volume.
constexpr Guid UnmetCopyGuid = GuidFromText("D5A7C9E1-2B3D-4A6F-9C08-5F3B7E9A1D42");

// Copies the bytes as they lie in memory, with no reordering of the GUID's integer fields.
Guid HostGuid(const EFI_GUID &Firmware) {
  Guid Value;
  std::memcpy(Value.Bytes.data(), &Firmware, Value.Bytes.size());
  return Value;
}

// A AND B of two PUSH expressions.
ByteVector BothDepex(const Guid &A, const Guid &B) {
  // The expression is postfix: both operands are pushed before AND. Each input is 18 bytes, PUSH,
  // a 16-byte GUID and END; dropping both ENDs leaves 17 + 17, and AND with one END makes 36.
  ByteVector Expression = BuildPushDepex(A);
  ByteVector Second = BuildPushDepex(B);
  Expression.pop_back();  // END
  Expression.insert(Expression.end(), Second.begin(), Second.end() - 1);
  Expression.push_back(static_cast<uint8_t>(DepexOpcode::And));
  Expression.push_back(static_cast<uint8_t>(DepexOpcode::End));
  return Expression;
}

Result<ByteVector> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return Error{ErrorKind::Unreadable, "cannot read " + Path};
  return ByteVector(std::istreambuf_iterator<char>(In), {});
}

// Image: the file's path in the firmware build folder.
Result<PeimModule> Module(const std::string &Name, const std::string &Image, const Guid &FileGuid, ByteVector Depex,
                          ImageFormat Form) {
  Result<ByteVector> Bytes = ReadFile(std::string(FIRMWARE_DIR) + "/" + Image);
  if (!Bytes) return Bytes.Error;
  PeimModule Peim;
  Peim.Name = Name;
  Peim.FileGuid = FileGuid;
  Peim.Pe32 = std::move(*Bytes);
  Peim.Depex = std::move(Depex);
  Peim.Form = Form;
  return Peim;
}

}  // namespace

// The pointer leads into Inserted, so it is good only while that object lives and its Files stay
// unchanged.
const PlacedPeim *FindPlaced(const InsertedFiles &Inserted, const std::string &Name) {
  for (const InsertedFile &File : Inserted.Files) {
    if (File.Name == Name) return &File.Placed;
  }
  return nullptr;
}

Result<TestImage> BuildTestImage(ImageFormat Form) {
  ByteVector Store = BuildPushDepex(StorePpiGuid);
  const Package::ModuleDescription *StrapReader = Package::FindModule("StrapReader");
  const Package::ModuleDescription *PadArm = Package::FindModule("PadArm");
  if (StrapReader == nullptr || PadArm == nullptr)
    return Error{ErrorKind::Internal, "the delivered modules are not described"};
  Result<PeimModule> Peims[] = {
      Module("StoreWrapper", "TestModules/StoreWrapper.efi", StoreWrapperGuid, Store, Form),
      Module("StrapReader", "StrapReader.efi", StrapReader->FileGuid, Store, Form),
      Module("PadArm", "PadArm.efi", PadArm->FileGuid, Store, Form),
      Module(UnmetCopyName, "StrapReader.efi", UnmetCopyGuid, BuildPushDepex(NobodysPpiGuid), Form),
      Module("StoreRestorer", "TestModules/StoreRestorer.efi", StoreRestorerGuid,
             BothDepex(StorePpiGuid, HostGuid(StoreHandoffGuid)), Form),
  };
  std::vector<PeimModule> Modules;
  for (Result<PeimModule> &Peim : Peims) {
    if (!Peim) return Peim.Error;
    Modules.push_back(std::move(*Peim));
  }

  Result<ByteVector> Code = ReadFile(OVMF_CODE_IMAGE);
  if (!Code) return Code.Error;
  Result<UnpackedCode> Unpacked = UnpackCode(*Code);
  if (!Unpacked) return Unpacked.Error;
  ByteSpan PeiVolume = ByteSpan(Unpacked->Sections).subspan(Unpacked->PeiOffset, Unpacked->PeiLength);
  Result<InsertedFiles> Inserted = InsertPeimFiles(PeiVolume, PeiVolumeBase, PlatformModuleGuid, Modules);
  if (!Inserted) return Inserted.Error;
  Result<ParsedVolume> Parsed = Foundation::WalkVolume(Inserted->Volume, PeiVolumeBase);
  if (!Parsed) return Error{ErrorKind::Internal, "PEI volume after the insertion: " + Parsed.Error.Message};
  Result<std::vector<Foundation::VolumePeim>> Placed = Foundation::ReadPeims(*Parsed);
  if (!Placed) return Error{ErrorKind::Internal, "PEI volume after the insertion: " + Placed.Error.Message};
  Result<ByteVector> Repacked = RepackCode(*Unpacked, Inserted->Volume);
  if (!Repacked) return Repacked.Error;
  return TestImage{std::move(*Repacked), std::move(*Inserted)};
}

}  // namespace Ovmf
