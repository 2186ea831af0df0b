#include "CraftedImage.h"

#include <fstream>
#include <iterator>

#include "CodeImage.h"
#include "Ffs.h"
#include "FwVol.h"

namespace Ovmf {

using namespace FirmwareFiles;

namespace {

// The volume file holding a crafted volume: a 4-byte RAW section, so that the volume's
// first byte lies on 8 bytes as its alignment asks, then the volume-image section.
ByteVector VolumeFile(unsigned Number, const CraftedCase &Case) {
  Guid Name = GuidFromText("00000000-7B2D-4C19-8E5A-D03F6A1B9C42");
  Name.Bytes[0] = 0xC1;
  Name.Bytes[1] = static_cast<uint8_t>(Number);
  ByteVector Data = BuildSection(SectionRaw, {});
  ByteVector Section = BuildSection(SectionVolumeImage, Case.Volume);
  Data.insert(Data.end(), Section.begin(), Section.end());
  return BuildFile(Name, FileTypeVolumeImage, 0, Data);
}

}  // namespace

Result<ByteVector> BuildCraftedImage(const std::vector<CraftedCase> &Cases) {
  Result<CraftedCase> Closing = ClosingCase();
  if (!Closing) return Closing.Error;
  std::ifstream In(OVMF_CODE_IMAGE, std::ios::binary);
  if (!In) return Error{ErrorKind::Unreadable, std::string("cannot read ") + OVMF_CODE_IMAGE};
  ByteVector Code(std::istreambuf_iterator<char>(In), {});
  Result<UnpackedCode> Unpacked = UnpackCode(Code);
  if (!Unpacked) return Unpacked.Error;
  ByteVector Volume(Unpacked->Sections.begin() + Unpacked->PeiOffset,
                    Unpacked->Sections.begin() + Unpacked->PeiOffset + Unpacked->PeiLength);
  Result<ParsedVolume> Parsed = Foundation::WalkVolume(Volume, PeiVolumeBase);
  if (!Parsed) return Parsed.Error;
  uint64_t Offset = Parsed->FreeSpaceOffset;
  std::vector<const CraftedCase *> All;
  for (const CraftedCase &Case : Cases) All.push_back(&Case);
  All.push_back(&*Closing);
  for (unsigned Number = 0; Number < All.size(); ++Number) {
    ByteVector File = VolumeFile(Number, *All[Number]);
    Offset = AlignUp(Offset, FilePlacement);
    if (Offset + File.size() > Volume.size()) {
      return Error{ErrorKind::CannotPackage, "the PEI volume has no room for " + All[Number]->Name};
    }
    PutFile(Volume, Offset, File, Parsed->EraseValue);
    Offset += File.size();
  }
  Result<ParsedVolume> Again = Foundation::WalkVolume(Volume, PeiVolumeBase);
  if (!Again) return Error{ErrorKind::Internal, "PEI volume with the crafted volumes: " + Again.Error.Message};
  return RepackCode(*Unpacked, Volume);
}

}  // namespace Ovmf
