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
    case FileStateDeleted:
      return FileStateUse::Skip;
    default:
      return FileStateUse::EndSearch;
  }
}

Result<ParsedVolume> WalkVolume(ByteSpan Volume, uint64_t Base) {
  Result<ParsedVolume> Header = ParseVolumeHeader(Volume, Base);
  if (!Header) return Header;
  ParsedVolume Parsed = std::move(*Header);
  auto Fail = [](const std::string &Check) { return Error{ErrorKind::BadVolume, "volume: " + Check}; };

  uint64_t Offset = Parsed.FreeSpaceOffset;  // the first file's place
  size_t Index = 1;  // counts the files used: a skipped one takes the next one's number
  while (Offset + FileHeaderSize <= Parsed.Length) {
    ByteSpan FileHeader = Volume.subspan(Offset, FileHeaderSize);
    if (std::all_of(FileHeader.begin(), FileHeader.end(), [&](uint8_t B) { return B == Parsed.EraseValue; })) break;
    Result<ParsedFile> File = ReadFileHeader(Volume, Parsed, Offset, Index);
    if (!File) return File.Error;
    // State first: a file the search ends at, or skips by its size, is checked no further.
    uint8_t Stored = Volume[Offset + FileStateOffset];
    FileStateUse Use = FoundationStateUse(VolumeState(Stored, Parsed.EraseValue));
    if (Use == FileStateUse::EndSearch) {
      Parsed.SearchEnded = SearchEnd{File->Name, File->UiName, Offset, Stored, VolumeState(Stored, Parsed.EraseValue),
                                     File->Label};
      Parsed.FreeSpaceOffset = Offset;
      return Parsed;
    }
    bool Used = Use == FileStateUse::Use;
    if (!Used) {
      if (std::string Problem = FileSizeProblem(*File, Parsed); !Problem.empty()) {
        return Error{ErrorKind::BadVolume, File->Label + ": " + Problem};
      }
    } else {
      File = CheckFile(Volume, Parsed, std::move(*File));
      if (!File) return File.Error;
      for (const ParsedFile &Earlier : Parsed.Files) {
        if (File->Type != FileTypePad && Earlier.Type != FileTypePad && Earlier.Name == File->Name) {
          return Error{ErrorKind::BadVolume, File->Label + ": its GUID is also the name of " + Earlier.Label};
        }
      }
      Parsed.Files.push_back(std::move(*File));
      ++Index;
    }
    // A used file now lies in Parsed.Files; File keeps only what was moved out of it.
    const ParsedFile &Current = Used ? Parsed.Files.back() : *File;
    uint64_t End = Offset + Current.Size;
    Offset = std::min<uint64_t>(AlignUp(End, FilePlacement), Parsed.Length);
    for (uint64_t Byte = End; Byte < Offset; ++Byte) {
      if (Volume[Byte] != Parsed.EraseValue) return Error{ErrorKind::BadVolume, Current.Label + ": the fill after it is not erased"};
    }
    // A pad file holds erased bytes, unless the extended header was put into it.
    uint64_t Ext = Parsed.ExtHeaderOffset;
    bool HoldsExtHeader = Ext >= Current.Offset && Ext < End;
    if (Current.Type == FileTypePad && Used && !HoldsExtHeader) {
      for (uint64_t Byte = Current.Offset + Current.HeaderSize; Byte < End; ++Byte) {
        if (Volume[Byte] != Parsed.EraseValue) return Error{ErrorKind::BadVolume, Current.Label + ": pad file data is not erased"};
      }
    }
  }
  Parsed.FreeSpaceOffset = Offset;
  for (uint64_t Byte = Offset; Byte < Parsed.Length; ++Byte) {
    if (Volume[Byte] != Parsed.EraseValue) return Fail("free space at offset " + Hex(Byte) + " is not erased");
  }
  return Parsed;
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

}  // namespace

Result<std::vector<VolumePeim>> ReadPeims(const ParsedVolume &Volume) {
  std::vector<VolumePeim> Peims;
  for (const ParsedFile &File : Volume.Files) {
    if (File.Type != FileTypePeim) continue;
    auto Fail = [&File](const std::string &Check) { return Error{ErrorKind::BadVolume, File.Label + ": " + Check}; };
    VolumePeim Peim;
    Peim.File = &File;
    const ParsedSection *ImageSection = nullptr;
    for (const ParsedSection &Section : File.Sections) {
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
      return Fail("image base " + Hex(Image->ImageBase) + " is not " + Hex(Expected) +
                  ", where the image lies: it was not rebased to its place");
    }
    uint32_t Alignment = WantTe ? TeSectionAlignment(*Image) : Image->SectionAlignment;
    if (Alignment == 0 || Expected % Alignment != 0) {
      return Fail("image base " + Hex(Expected) + " is not on the image's " + std::to_string(Alignment) +
                  "-byte section alignment");
    }
    Peim.Image = std::move(*Image);
    Peims.push_back(std::move(Peim));
  }
  return Peims;
}

std::vector<UndispatchedFile> FilesNotDispatched(const ParsedVolume &Volume) {
  std::vector<UndispatchedFile> Files;
  for (const ParsedFile &File : Volume.Files) {
    if (File.Type == FileTypeCombinedPeimDriver) {
      Files.push_back({&File, "a combined PEIM/driver file (type 0x07): only PEIM files (0x06) are dispatched here"});
    } else if (File.Type == FileTypeVolumeImage) {
      Files.push_back({&File, "a nested firmware volume (type 0x0B): its files are not read"});
    }
  }
  return Files;
}

}  // namespace Foundation
