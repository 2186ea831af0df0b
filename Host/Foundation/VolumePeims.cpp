// The PEIMs of a walked volume as the Foundation's dispatcher meets them, in the volumes
// inside volume files too; the files it passes over that a reader may look for; the base
// a volume's images say it was built for.
#include "FwVol.h"

#include <algorithm>

#include "Ffs.h"
#include "Guid.h"

namespace Foundation {

using namespace FirmwareFiles;

namespace {

// The virtual-base alignment a TE image needs: what its sections' RVAs share (the TE
// header does not keep the section alignment), capped at a page.
uint32_t TeSectionAlignment(const ExecutableImage &Image) {
  uint32_t Alignment = 0x1000;
  for (const ImageSection &Section : Image.Sections) {
    while (Alignment > 1 && Section.VirtualAddress % Alignment != 0) Alignment >>= 1;
  }
  return Alignment;
}

bool IsDispatchedAsPeim(uint8_t Type) { return Type == FileTypePeim || Type == FileTypeCombinedPeimDriver; }

bool HasImageSection(const std::vector<ParsedSection> &Sections) {
  return std::any_of(Sections.begin(), Sections.end(),
                     [](const ParsedSection &S) { return S.Type == SectionTe || S.Type == SectionPe32; });
}

// One PEIM of a volume whose first byte lies at Volume.Base; nothing when its image lies
// in a section that needs processing.
Result<std::optional<VolumePeim>> ReadPeim(const ParsedVolume &Volume, const ParsedFile &File) {
  auto Fail = [&File](const std::string &Check) { return Error{ErrorKind::BadVolume, File.Label + ": " + Check}; };
  Result<FoundSections> Found = SectionsAsFound(File);
  if (!Found) return Found.Error;
  VolumePeim Peim;
  Peim.File = &File;
  const ParsedSection *ImageSection = nullptr;
  for (const ParsedSection &Section : Found->Sections) {
    if (Section.Type == SectionPeiDepex) {
      if (Peim.Depex) return Fail("more than one PEI_DEPEX section");
      Result<std::vector<DepexStep>> Steps = ParseDepex(Section.Body);
      if (!Steps) return Fail("dependency expression: " + Steps.Error.Message);
      Peim.Depex = std::move(*Steps);
    } else if (Section.Type == SectionTe || Section.Type == SectionPe32) {
      if (ImageSection) return Fail("more than one image section");
      ImageSection = &Section;
    } else if (Section.Type == SectionVersion && Section.Body.size() >= 2) {
      Peim.Version = AsciiOfUtf16(ByteSpan(Section.Body).subspan(2));
    }
  }
  if (!ImageSection && Found->Hidden) return std::optional<VolumePeim>();
  if (!ImageSection) return Fail("no TE or PE32 section");
  Result<ExecutableImage> Image = ReadImage(ImageSection->Body);
  if (!Image) return Fail(Image.Error.Message);
  if (std::string Problem = RelocationProblem(*Image); !Problem.empty()) return Fail(Problem);
  bool WantTe = ImageSection->Type == SectionTe;
  if ((Image->Format == ImageFormat::Te) != WantTe) {
    return Fail(std::string("the ") + (WantTe ? "TE" : "PE32") + " section holds another image format");
  }
  Peim.ImageAddress = Volume.Base + ImageSection->Offset + ImageSection->HeaderSize;
  uint64_t Expected = VirtualBaseAt(*Image, Peim.ImageAddress);
  if (Image->ImageBase != Expected) {
    uint64_t BuiltFor = Volume.Base + Image->ImageBase - Expected;
    return Fail("image base " + Hex(Image->ImageBase) + " is not " + Hex(Expected) +
                ", where the image lies with the volume at " + Hex(Volume.Base) + ": it was rebased for a volume at " +
                Hex(BuiltFor));
  }
  uint32_t Alignment = WantTe ? TeSectionAlignment(*Image) : Image->SectionAlignment;
  if (Alignment == 0 || Expected % Alignment != 0) {
    return Fail("image base " + Hex(Expected) + " is not on the image's " + std::to_string(Alignment) +
                "-byte section alignment");
  }
  Peim.Image = std::move(*Image);
  return std::optional<VolumePeim>(std::move(Peim));
}

Result<bool> CollectPeims(const ParsedVolume &Volume, const std::shared_ptr<const ParsedVolume> &Inner,
                          const std::string &InVolumeFile, unsigned Depth, std::vector<Guid> &VolumeFilesSeen,
                          std::vector<VolumePeim> &Peims) {
  for (const ParsedFile &File : Volume.Files) {
    if (!IsDispatchedAsPeim(File.Type)) continue;
    Result<std::optional<VolumePeim>> Peim = ReadPeim(Volume, File);
    if (!Peim)
      return Error{ErrorKind::BadVolume, (InVolumeFile.empty() ? "" : InVolumeFile + ": ") + Peim.Error.Message};
    if (!*Peim) continue;
    (*Peim)->Inner = Inner;
    (*Peim)->InVolumeFile = InVolumeFile;
    Peims.push_back(std::move(**Peim));
  }
  for (const ParsedFile &File : Volume.Files) {
    if (File.Type != FileTypeVolumeImage) continue;
    auto Fail = [&File](const std::string &Check) { return Error{ErrorKind::BadVolume, File.Label + ": " + Check}; };
    // The Foundation processes a volume file of a given name once.
    if (std::find(VolumeFilesSeen.begin(), VolumeFilesSeen.end(), File.Name) != VolumeFilesSeen.end()) continue;
    VolumeFilesSeen.push_back(File.Name);
    Result<FoundSections> Found = SectionsAsFound(File);
    if (!Found) return Found.Error;
    std::optional<ParsedSection> Section = VolumeSectionOf(File);
    if (!Section) continue;  // no volume to add: nothing is dispatched from it
    if (std::any_of(Found->Sections.begin(), Found->Sections.end(),
                    [](const ParsedSection &S) { return S.Type == SectionPeiDepex; })) {
      return Fail("a volume file with a dependency expression: when its volume is added is not modelled here");
    }
    if (Depth >= VolumeNestingLimit) return Fail("volumes nested deeper than " + std::to_string(VolumeNestingLimit));
    uint64_t InnerBase = Volume.Base + Section->Offset + Section->HeaderSize;
    Result<ParsedVolume> Walked = WalkVolume(Section->Body, InnerBase);
    if (!Walked) return Fail("the volume inside: " + Walked.Error.Message);
    auto Held = std::make_shared<const ParsedVolume>(std::move(*Walked));
    std::string Where = "volume file " + File.Label.substr(File.Label.find(' ') + 1);
    if (!InVolumeFile.empty()) Where = InVolumeFile + ", " + Where;
    Result<bool> Added = CollectPeims(*Held, Held, Where, Depth + 1, VolumeFilesSeen, Peims);
    if (!Added) return Added;
  }
  return true;
}

}  // namespace

Result<std::vector<VolumePeim>> ReadPeims(const ParsedVolume &Volume) {
  std::vector<VolumePeim> Peims;
  std::vector<Guid> VolumeFilesSeen;
  Result<bool> Collected = CollectPeims(Volume, nullptr, "", 0, VolumeFilesSeen, Peims);
  if (!Collected) return Collected.Error;
  return Peims;
}

std::vector<UndispatchedFile> FilesNotDispatched(const ParsedVolume &Volume) {
  std::vector<UndispatchedFile> Files;
  for (const ParsedFile &File : Volume.Files) {
    if (File.Type == FileTypeDriver) {
      Files.push_back({&File, "a DXE driver (type 0x07): the PEI Foundation passes over it"});
    } else if (IsDispatchedAsPeim(File.Type)) {
      Result<FoundSections> Found = SectionsAsFound(File);
      if (Found && Found->Hidden && !HasImageSection(Found->Sections)) {
        Files.push_back({&File,
                         "its image lies in a GUID-defined section that needs processing, which is not "
                         "extracted here"});
      }
    } else if (File.Type == FileTypeVolumeImage) {
      // The volume inside is dispatched from; a search that ends early in it hides the rest.
      std::optional<ParsedSection> Section = VolumeSectionOf(File);
      if (!Section) continue;
      Result<ParsedVolume> Inner = WalkVolume(Section->Body, Volume.Base + Section->Offset + Section->HeaderSize);
      if (!Inner || !Inner->SearchEnded) continue;
      const SearchEnd &End = *Inner->SearchEnded;
      std::string How = End.Cause.empty() ? "has state " + Hex(End.StoredState, 2) + " as stored" : End.Cause;
      Files.push_back({&File, "in the volume inside, the file at offset " + Hex(End.Offset) + " (" +
                                  FormatGuid(End.Name) + (End.UiName.empty() ? "" : ", " + End.UiName) + ") " + How +
                                  ", which ends the Foundation's file search there: no file from it on is seen"});
    }
  }
  return Files;
}

namespace {

std::optional<uint64_t> BaseFromImages(ByteSpan Volume, unsigned Depth) {
  Result<ParsedVolume> Parsed = WalkVolume(Volume, 0);
  if (!Parsed) return std::nullopt;
  for (const ParsedFile &File : Parsed->Files) {
    if (!IsDispatchedAsPeim(File.Type)) continue;
    Result<FoundSections> Found = SectionsAsFound(File);
    if (!Found) continue;
    for (const ParsedSection &Section : Found->Sections) {
      if (Section.Type != SectionTe && Section.Type != SectionPe32) continue;
      Result<ExecutableImage> Image = ReadImage(Section.Body);
      if (!Image) continue;
      // With the volume at 0 the image's virtual base would be VirtualBaseAt(offset); the
      // base it carries is that much further on.
      uint64_t AtZero = VirtualBaseAt(*Image, Section.Offset + Section.HeaderSize);
      uint64_t Base = Image->ImageBase - AtZero;
      if (Base >= 0x100000000ull) return std::nullopt;
      return Base;
    }
  }
  // No PEIM of its own: a volume inside a volume file says where it lies, and so where
  // this one does.
  if (Depth >= VolumeNestingLimit) return std::nullopt;
  for (const ParsedFile &File : Parsed->Files) {
    if (File.Type != FileTypeVolumeImage) continue;
    std::optional<ParsedSection> Section = VolumeSectionOf(File);
    if (!Section) continue;
    std::optional<uint64_t> Inner = BaseFromImages(Section->Body, Depth + 1);
    uint64_t Offset = Section->Offset + Section->HeaderSize;
    if (Inner && *Inner >= Offset) return *Inner - Offset;
    if (Inner) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> VolumeBaseFromImages(ByteSpan Volume) { return BaseFromImages(Volume, 0); }

}  // namespace Foundation
