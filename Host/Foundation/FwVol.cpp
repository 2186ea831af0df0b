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
    case FileStateMarkedForUpdate: return FileStateUse::Use;
    case FileStateHeaderConstruction:
    case FileStateHeaderInvalid: return FileStateUse::StepOverHeader;
    case FileStateDeleted: return FileStateUse::SkipBySize;
    default: return FileStateUse::EndSearch;
  }
}

namespace {

SearchEnd EndAt(const ParsedFile &File, uint8_t Stored, uint8_t EraseValue, std::string Cause) {
  return SearchEnd{File.Name,  File.UiName,     File.Offset, Stored, VolumeState(Stored, EraseValue),
                   File.Label, std::move(Cause)};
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
  size_t Index = 1;                          // counts the files used: one passed over takes the next one's number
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
        Parsed.SearchEnded =
            EndAt(*File, Stored, Parsed.EraseValue,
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

}  // namespace Foundation
