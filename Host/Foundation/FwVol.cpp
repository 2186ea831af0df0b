#include "FwVol.h"

#include <algorithm>

#include "Ffs.h"
#include "Guid.h"

namespace Foundation {

using namespace FirmwareFiles;

uint8_t HighestStateBit(uint8_t State) {
  uint8_t Highest = 0x80;
  while (Highest != 0 && (State & Highest) == 0) Highest >>= 1;
  return Highest;
}

FileStateUse FoundationStateUse(uint8_t State) {
  switch (HighestStateBit(State)) {
    case FileStateDataValid:
    case FileStateMarkedForUpdate:
      return FileStateUse::Use;
    case FileStateHeaderConstruction:
    case FileStateHeaderInvalid:
      return FileStateUse::StepOverHeader;
    case FileStateDeleted:
      return FileStateUse::SkipBySize;
    default:
      return FileStateUse::EndSearch;
  }
}

namespace {

SearchEnd EndAt(const ParsedFile &File, uint8_t Stored, uint8_t EraseValue, std::string Cause) {
  return SearchEnd{File.Name, File.UiName, File.Offset, Stored, VolumeState(Stored, EraseValue), File.Label,
                   std::move(Cause)};
}

}  // namespace

Result<ParsedVolume> WalkVolume(ByteSpan Volume, uint64_t Base) {
  Result<ParsedVolume> Header = ParseVolumeHeader(Volume, Base);
  if (!Header) return Header;
  ParsedVolume Parsed = std::move(*Header);
  auto Fail = [](const std::string &Check) { return Error{ErrorKind::BadVolume, "volume: " + Check}; };
  auto FailAt = [](const ParsedFile &File, const std::string &Check) {
    return Error{ErrorKind::BadVolume, File.Label + ": " + Check};
  };

  uint64_t Offset = Parsed.FreeSpaceOffset;  // the first file's place
  size_t Index = 1;  // counts the files used: one passed over takes the next one's number
  // The Foundation reads a header only while it starts before the volume's last 24 bytes.
  while (Offset + FileHeaderSize < Parsed.Length) {
    ByteSpan FileHeader = Volume.subspan(Offset, FileHeaderSize);
    // Erased flash reads as no State bit at all: the search ends there, as at free space.
    if (std::all_of(FileHeader.begin(), FileHeader.end(), [&](uint8_t B) { return B == Parsed.EraseValue; })) break;
    // State first: where the search ends, nothing else of the header counts.
    uint8_t Stored = Volume[Offset + FileStateOffset];
    FileStateUse Use = FoundationStateUse(VolumeState(Stored, Parsed.EraseValue));
    Result<ParsedFile> File = ReadFileHeader(Volume, Parsed, Offset, Index);
    if (Use == FileStateUse::EndSearch) {
      ParsedFile Bare;
      if (!File) {
        std::copy_n(Volume.begin() + Offset, 16, Bare.Name.Bytes.begin());
        Bare.Offset = Offset;
        Bare.Label = "file " + std::to_string(Index) + " (" + FormatGuid(Bare.Name) + ") at offset " + Hex(Offset);
      }
      Parsed.SearchEnded = EndAt(File ? *File : Bare, Stored, Parsed.EraseValue, "");
      Parsed.FreeSpaceOffset = Offset;
      return Parsed;
    }
    if (!File) return File.Error;
    if (Use == FileStateUse::StepOverHeader) {
      // A header still being written or found wrong says nothing of the size: the next
      // header is looked for right behind it, inside what its size would cover.
      Offset += File->HeaderSize;
      continue;
    }
    // The Foundation moves on by the size rounded up to 8: a size of 0 would hold it at
    // this file for ever.
    if (AlignUp(File->Size, FilePlacement) == 0) {
      return FailAt(*File, "size 0: the Foundation would read this file again and again, never moving on");
    }
    if (Use == FileStateUse::SkipBySize) {
      if (File->Size > Parsed.Length - Offset) {
        Parsed.SearchEnded = EndAt(*File, Stored, Parsed.EraseValue,
                                   "is deleted and its size " + Hex(File->Size) + " takes the search past the volume's end");
        Parsed.FreeSpaceOffset = Offset;
        return Parsed;
      }
      Offset = AlignUp(Offset + File->Size, FilePlacement);
      continue;
    }
    if (File->HeaderSize > Parsed.Length - Offset) {
      return FailAt(*File, "its header runs past the volume's end: the Foundation would read outside the volume");
    }
    if (std::string Problem = FileChecksumProblem(Volume, Parsed, *File); !Problem.empty()) {
      Parsed.SearchEnded = EndAt(*File, Stored, Parsed.EraseValue, "is data valid but its " + Problem);
      Parsed.FreeSpaceOffset = Offset;
      return Parsed;
    }
    if (std::string Problem = FileSizeProblem(*File, Parsed); !Problem.empty()) {
      return FailAt(*File, Problem + ": the Foundation would read outside the volume");
    }
    File = CheckFile(Volume, Parsed, std::move(*File));
    if (!File) return File.Error;
    Parsed.Files.push_back(std::move(*File));
    ++Index;
    const ParsedFile &Current = Parsed.Files.back();
    uint64_t End = Offset + Current.Size;
    Offset = std::min<uint64_t>(AlignUp(End, FilePlacement), Parsed.Length);
    for (uint64_t Byte = End; Byte < Offset; ++Byte) {
      if (Volume[Byte] != Parsed.EraseValue) return FailAt(Current, "the fill after it is not erased");
    }
  }
  Parsed.FreeSpaceOffset = std::min<uint64_t>(Offset, Parsed.Length);
  for (uint64_t Byte = Parsed.FreeSpaceOffset; Byte < Parsed.Length; ++Byte) {
    if (Volume[Byte] != Parsed.EraseValue) return Fail("free space at offset " + Hex(Byte) + " is not erased");
  }
  return Parsed;
}

namespace {

// How deep volumes inside volume files are followed: each is smaller than the one that
// holds it, so the nesting ends anyway; this keeps a crafted one from taking the stack.
constexpr unsigned NestingLimit = 8;

Result<bool> AddSectionsAsFound(const ParsedFile &File, const std::vector<ParsedSection> &Sections, unsigned Depth,
                                FoundSections &Found) {
  for (const ParsedSection &Section : Sections) {
    if (Section.Type != SectionGuidDefined) {
      Found.Sections.push_back(Section);
      continue;
    }
    std::string Where = "GUID-defined section at offset " + Hex(Section.Offset);
    if (Section.Body.size() < GuidDefinedBodyHeader) {
      return Error{ErrorKind::BadVolume, File.Label + ": " + Where + ": header truncated"};
    }
    uint64_t DataOffset = GetLittle(Section.Body, GuidDefinedDataOffset, 2);
    uint16_t Attributes = static_cast<uint16_t>(GetLittle(Section.Body, GuidDefinedAttributes, 2));
    if ((Attributes & GuidDefinedProcessingRequired) != 0) {
      Found.Hidden = true;
      continue;
    }
    uint64_t Size = Section.HeaderSize + Section.Body.size();
    if (DataOffset < Section.HeaderSize + GuidDefinedBodyHeader || DataOffset > Size) {
      return Error{ErrorKind::BadVolume, File.Label + ": " + Where + ": data offset " + Hex(DataOffset) +
                                             " lies outside the section: the Foundation would read outside it"};
    }
    if (Depth >= NestingLimit) {
      return Error{ErrorKind::BadVolume, File.Label + ": " + Where + ": GUID-defined sections nested deeper than " +
                                             std::to_string(NestingLimit)};
    }
    // Read directly: the sections inside, from the data offset to the section's end, each
    // on 4 bytes from the first.
    ByteVector Bytes(Section.HeaderSize, 0);
    Bytes.insert(Bytes.end(), Section.Body.begin(), Section.Body.end());
    Result<std::vector<ParsedSection>> Inner = ParseSections(Bytes, DataOffset, DataOffset, Size);
    if (!Inner) return Error{ErrorKind::BadVolume, File.Label + ": inside the " + Where + ": " + Inner.Error.Message};
    for (ParsedSection &InnerSection : *Inner) InnerSection.Offset += Section.Offset;
    Result<bool> Deeper = AddSectionsAsFound(File, *Inner, Depth + 1, Found);
    if (!Deeper) return Deeper;
  }
  return true;
}

}  // namespace

Result<FoundSections> SectionsAsFound(const ParsedFile &File) {
  FoundSections Found;
  Result<bool> Added = AddSectionsAsFound(File, File.Sections, 0, Found);
  if (!Added) return Added.Error;
  return Found;
}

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

// The first volume-image section of a volume file, as the section search finds it.
std::optional<ParsedSection> VolumeSectionOf(const ParsedFile &File) {
  Result<FoundSections> Found = SectionsAsFound(File);
  if (!Found) return std::nullopt;
  for (const ParsedSection &Section : Found->Sections) {
    if (Section.Type == SectionVolumeImage) return Section;
  }
  return std::nullopt;
}

Result<bool> CollectPeims(const ParsedVolume &Volume, const std::shared_ptr<const ParsedVolume> &Inner,
                          const std::string &InVolumeFile, unsigned Depth, std::vector<Guid> &VolumeFilesSeen,
                          std::vector<VolumePeim> &Peims) {
  for (const ParsedFile &File : Volume.Files) {
    if (!IsDispatchedAsPeim(File.Type)) continue;
    Result<std::optional<VolumePeim>> Peim = ReadPeim(Volume, File);
    if (!Peim) return Error{ErrorKind::BadVolume, (InVolumeFile.empty() ? "" : InVolumeFile + ": ") + Peim.Error.Message};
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
    if (Depth >= NestingLimit) return Fail("volumes nested deeper than " + std::to_string(NestingLimit));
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
        Files.push_back({&File, "its image lies in a GUID-defined section that needs processing, which is not "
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
      Files.push_back({&File, "in the volume inside, the file at offset " + Hex(End.Offset) + " (" + FormatGuid(End.Name) +
                                  (End.UiName.empty() ? "" : ", " + End.UiName) + ") " + How +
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
  if (Depth >= NestingLimit) return std::nullopt;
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
