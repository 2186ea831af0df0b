#include "Volume.h"

#include <algorithm>
#include <bit>

namespace FirmwareFiles {

namespace {

// Volume header field offsets.
constexpr uint32_t FvFileSystem = 0x10;
constexpr uint32_t FvLength = 0x20;
constexpr uint32_t FvSignature = 0x28;
constexpr uint32_t FvAttributes = 0x2C;
constexpr uint32_t FvHeaderLength = 0x30;
constexpr uint32_t FvChecksum = 0x32;
constexpr uint32_t FvExtHeaderOffset = 0x34;
constexpr uint32_t FvRevision = 0x37;
constexpr uint32_t FvBlockMap = 0x38;
constexpr uint32_t FvMinimumHeader = FvBlockMap + 8;  // the terminator at least
constexpr uint64_t AddressLimit = 0x100000000ull;
constexpr uint32_t LargeFileHeaderSize = 32;  // the header with a UINT64 extended size

void SetHeaderChecksum(ByteVector &Volume, uint32_t HeaderLength) {
  PutLittle(Volume, FvChecksum, 0, 2);
  PutLittle(Volume, FvChecksum, static_cast<uint16_t>(-Sum16(ByteSpan(Volume).first(HeaderLength))), 2);
}

uint32_t AlignmentAttribute(uint32_t Alignment) {
  return static_cast<uint32_t>(std::countr_zero(Alignment)) << VolumeAttributeAlignmentShift;
}

// Writes File at FileOffset, with a pad file from Free up to it, growing Volume with
// erased bytes where needed. Gives where the next file may start.
uint64_t WriteFile(ByteVector &Volume, uint64_t Free, uint64_t FileOffset, ByteSpan File) {
  Free = AlignUp(Free, FilePlacement);
  uint64_t Next = AlignUp(FileOffset + File.size(), FilePlacement);
  if (Next > Volume.size()) Volume.resize(Next, 0xFF);
  if (FileOffset != Free) PutFile(Volume, Free, BuildPadFile(static_cast<uint32_t>(FileOffset - Free)), 0xFF);
  PutFile(Volume, FileOffset, File, 0xFF);
  return Next;
}

}  // namespace

Result<std::vector<PlacedPeim>> PlaceFiles(const std::vector<PreparedPeim> &Peims, uint64_t Base, uint64_t &Offset,
                                           ByteVector &Volume) {
  std::vector<PlacedPeim> Placed;
  for (const PreparedPeim &Peim : Peims) {
    uint64_t FileOffset = AlignedFileOffset(Offset, Peim.DataAlignment);
    Result<PlacedPeim> File = BuildPeimFile(Peim, Base, Base + FileOffset);
    if (!File) return File.Error;
    Offset = WriteFile(Volume, Offset, FileOffset, File->File);
    Placed.push_back(std::move(*File));
  }
  return Placed;
}

Result<std::vector<PreparedPeim>> PrepareAll(const std::vector<PeimModule> &Modules,
                                             const std::vector<ParsedFile> &Existing) {
  std::vector<PreparedPeim> Prepared;
  for (size_t I = 0; I < Modules.size(); ++I) {
    const PeimModule &Module = Modules[I];
    for (size_t J = 0; J < I; ++J) {
      if (Modules[J].Name == Module.Name)
        return Error{ErrorKind::CannotPackage, "module name " + Module.Name + " is given twice"};
      if (Modules[J].FileGuid == Module.FileGuid) {
        return Error{ErrorKind::CannotPackage, "file GUID " + FormatGuid(Module.FileGuid) + " is given twice (" +
                                                   Modules[J].Name + " and " + Module.Name + ")"};
      }
    }
    for (const ParsedFile &File : Existing) {
      if (File.Type != FileTypePad && File.Name == Module.FileGuid) {
        return Error{ErrorKind::CannotPackage, "file GUID " + FormatGuid(Module.FileGuid) + " of " + Module.Name +
                                                   " is already in the volume: " + File.Label};
      }
    }
    Result<PreparedPeim> Peim = PreparePeim(Module);
    if (!Peim) return Peim.Error;
    Prepared.push_back(std::move(*Peim));
  }
  return Prepared;
}

namespace {

uint32_t LargestAlignment(const std::vector<PreparedPeim> &Peims, uint32_t Start) {
  uint32_t Alignment = Start;
  for (const PreparedPeim &Peim : Peims) Alignment = std::max(Alignment, Peim.DataAlignment);
  return Alignment;
}

std::string CheckExtent(uint64_t Base, uint64_t Length, uint32_t Alignment) {
  if (Base % Alignment != 0) {
    return "volume base " + Hex(Base) + " is not on the volume's " + std::to_string(Alignment) + "-byte alignment";
  }
  if (Base >= AddressLimit || Length > AddressLimit - Base) {
    return "a volume of " + Hex(Length) + " bytes at " + Hex(Base) + " would cross 4 GiB";
  }
  return "";
}

// Sizes Volume for files that end at End and writes its header: FFS2, erase polarity,
// one block-map entry, the checksum. An error line if the length does not suit.
std::string FinishVolume(ByteVector &Volume, const VolumeOptions &Options, uint64_t End, uint32_t Alignment) {
  uint64_t Length = Options.Length.value_or(AlignUp(End, VolumeBlockSize));
  if (Length % VolumeBlockSize != 0) {
    return "volume length " + Hex(Length) + " is not a multiple of the " + Hex(VolumeBlockSize) + "-byte block";
  }
  if (Length < End) return "the files need " + Hex(End) + " bytes, more than the volume's " + Hex(Length);
  if (std::string Problem = CheckExtent(Options.Base, Length, Alignment); !Problem.empty()) return Problem;
  Volume.resize(Length, 0xFF);
  std::fill_n(Volume.begin(), VolumeHeaderLength, 0);
  std::copy(Ffs2FileSystemGuid.Bytes.begin(), Ffs2FileSystemGuid.Bytes.end(), Volume.begin() + FvFileSystem);
  PutLittle(Volume, FvLength, Length, 8);
  PutLittle(Volume, FvSignature, VolumeSignature, 4);
  PutLittle(Volume, FvAttributes, VolumeAttributesPei | AlignmentAttribute(Alignment), 4);
  PutLittle(Volume, FvHeaderLength, VolumeHeaderLength, 2);
  Volume[FvRevision] = VolumeRevision;
  PutLittle(Volume, FvBlockMap, Length / VolumeBlockSize, 4);
  PutLittle(Volume, FvBlockMap + 4, VolumeBlockSize, 4);  // then the {0, 0} terminator
  SetHeaderChecksum(Volume, VolumeHeaderLength);
  return "";
}

}  // namespace

Result<BuiltVolume> BuildVolume(const std::vector<PeimModule> &Modules, const VolumeOptions &Options) {
  Result<std::vector<PreparedPeim>> Prepared = PrepareAll(Modules, {});
  if (!Prepared) return Prepared.Error;
  uint32_t Alignment = LargestAlignment(*Prepared, FilePlacement);
  if (std::string Problem = CheckExtent(Options.Base, Options.Length.value_or(0), Alignment); !Problem.empty()) {
    return Error{ErrorKind::CannotPackage, Problem};
  }
  ByteVector Volume(VolumeHeaderLength, 0xFF);
  uint64_t Offset = VolumeHeaderLength;
  Result<std::vector<PlacedPeim>> Placed = PlaceFiles(*Prepared, Options.Base, Offset, Volume);
  if (!Placed) return Placed.Error;

  if (std::string Problem = FinishVolume(Volume, Options, Offset, Alignment); !Problem.empty()) {
    return Error{ErrorKind::CannotPackage, Problem};
  }
  return BuiltVolume{std::move(Volume), std::move(*Placed)};
}

Result<ByteVector> WrapFiles(const std::vector<ByteVector> &Files, const VolumeOptions &Options) {
  uint32_t Alignment = FilePlacement;
  ByteVector Volume(VolumeHeaderLength, 0xFF);
  uint64_t Offset = VolumeHeaderLength;
  for (const ByteVector &File : Files) {
    if (File.size() < FileHeaderSize || GetLittle(File, FileSizeOffset, 3) != File.size()) {
      return Error{ErrorKind::CannotPackage, "a file to wrap is not one whole firmware file"};
    }
    uint32_t DataAlignment = FileDataAlignment(File[FileAttributesOffset]);
    Alignment = std::max(Alignment, DataAlignment);
    Offset = WriteFile(Volume, Offset, AlignedFileOffset(Offset, DataAlignment), File);
  }
  if (std::string Problem = FinishVolume(Volume, Options, Offset, Alignment); !Problem.empty())
    return Error{ErrorKind::CannotPackage, Problem};
  return Volume;
}

Result<BuiltVolume> AppendPeimFiles(ByteSpan Original, const ParsedVolume &Parsed,
                                    const std::vector<PeimModule> &Modules, std::optional<uint64_t> NewLength) {
  uint64_t Base = Parsed.Base;
  if (Parsed.EraseValue != 0xFF)
    return Error{ErrorKind::CannotPackage, "volume: files can only be added where erased flash reads 0xFF"};
  if (Parsed.SearchEnded) {
    return Error{ErrorKind::CannotPackage,
                 Parsed.SearchEnded->Label + ": its state " + Hex(Parsed.SearchEnded->StoredState, 2) +
                     " ends the Foundation's file search; files added after it would never be found"};
  }
  Result<std::vector<PreparedPeim>> Prepared = PrepareAll(Modules, Parsed.Files);
  if (!Prepared) return Prepared.Error;
  uint32_t Alignment = LargestAlignment(*Prepared, Parsed.Alignment);
  uint64_t Length = NewLength.value_or(Parsed.Length);
  if (Length < Parsed.Length) return Error{ErrorKind::CannotPackage, "volume: a new length cannot shrink the volume"};

  ByteVector Volume(Original.begin(), Original.end());
  if (Length != Parsed.Length) {
    uint64_t BlockLength = GetLittle(Volume, FvBlockMap + 4, 4);
    if (Parsed.HeaderLength != VolumeHeaderLength || BlockLength == 0 || Length % BlockLength != 0 ||
        Length / BlockLength > 0xFFFFFFFF) {
      return Error{ErrorKind::CannotPackage, "volume: only a volume with one block-map entry grows, by whole blocks"};
    }
    PutLittle(Volume, FvBlockMap, Length / BlockLength, 4);
    PutLittle(Volume, FvLength, Length, 8);
  }
  if (std::string Problem = CheckExtent(Base, Length, Alignment); !Problem.empty())
    return Error{ErrorKind::CannotPackage, Problem};
  uint64_t Offset = Parsed.FreeSpaceOffset;
  Volume.resize(std::max<uint64_t>(Length, Volume.size()), 0xFF);
  Result<std::vector<PlacedPeim>> Placed = PlaceFiles(*Prepared, Base, Offset, Volume);
  if (!Placed) return Placed.Error;
  if (Offset > Length) {
    return Error{ErrorKind::CannotPackage, "the added files need " + Hex(Offset - Parsed.FreeSpaceOffset) +
                                               " bytes; the volume has " + Hex(Length - Parsed.FreeSpaceOffset) +
                                               " free"};
  }
  Volume.resize(Length);
  uint32_t Attributes = static_cast<uint32_t>(GetLittle(Volume, FvAttributes, 4));
  PutLittle(Volume, FvAttributes, (Attributes & ~VolumeAttributeAlignmentMask) | AlignmentAttribute(Alignment), 4);
  SetHeaderChecksum(Volume, Parsed.HeaderLength);
  return BuiltVolume{std::move(Volume), std::move(*Placed)};
}

namespace {

bool HasSections(uint8_t FileType) { return FileType >= 0x02 && FileType <= 0x0F; }

}  // namespace

Result<std::vector<ParsedSection>> ParseSections(ByteSpan Volume, uint64_t FileOffset, uint64_t DataOffset,
                                                 uint64_t End) {
  std::vector<ParsedSection> Sections;
  uint64_t Offset = DataOffset;
  while (Offset < End) {
    std::string Where = "section at offset " + Hex(Offset);
    if (End - Offset < SectionHeaderSize) return Error{ErrorKind::BadVolume, Where + ": header truncated"};
    ParsedSection Section;
    Section.Type = Volume[Offset + 3];
    uint64_t Size = GetLittle(Volume, Offset, 3);
    Section.HeaderSize = SectionHeaderSize;
    if (Size == 0xFFFFFF) {
      if (End - Offset < 8) return Error{ErrorKind::BadVolume, Where + ": extended header truncated"};
      Size = GetLittle(Volume, Offset + 4, 4);
      Section.HeaderSize = 8;
    }
    if (Size < Section.HeaderSize || Size > End - Offset) {
      return Error{ErrorKind::BadVolume, Where + ": size " + Hex(Size) + " does not fit the file"};
    }
    Section.Offset = Offset;
    Section.Body.assign(Volume.begin() + Offset + Section.HeaderSize, Volume.begin() + Offset + Size);
    Sections.push_back(std::move(Section));
    // Up to three bytes of padding may follow the last section.
    Offset = FileOffset + AlignUp(Offset + Size - FileOffset, SectionPlacement);
  }
  return Sections;
}

namespace {

std::string UiNameOf(const std::vector<ParsedSection> &Sections) {
  for (const ParsedSection &Section : Sections) {
    if (Section.Type == SectionUserInterface) return AsciiOfUtf16(Section.Body);
  }
  return "";
}

}  // namespace

Result<ParsedFile> ReadFileHeader(ByteSpan Volume, const ParsedVolume &Header, uint64_t Offset, size_t Index) {
  ParsedFile File;
  File.Offset = Offset;
  std::copy_n(Volume.begin() + Offset, 16, File.Name.Bytes.begin());
  File.Type = Volume[Offset + FileTypeOffset];
  File.Attributes = Volume[Offset + FileAttributesOffset];
  File.Label = "file " + std::to_string(Index) + " (" + FormatGuid(File.Name) + ") at offset " + Hex(Offset);
  auto Fail = [&File](const std::string &Check) { return Error{ErrorKind::BadVolume, File.Label + ": " + Check}; };

  uint64_t End = Header.Length;
  File.HeaderSize = FileHeaderSize;
  File.Size = GetLittle(Volume, Offset + FileSizeOffset, 3);
  if ((File.Attributes & FileAttributeLargeFile) != 0) {
    if (!Header.LargeFiles) return Fail("large-file header in an FFS2 volume (only FFS3 has them)");
    if (End - Offset < LargeFileHeaderSize) return Fail("large-file header truncated");
    File.HeaderSize = LargeFileHeaderSize;
    File.Size = GetLittle(Volume, Offset + FileHeaderSize, 8);
  }
  // The sections for the module's name in the messages; their own problems count after
  // those of the header and the checksums (CheckFile).
  if (FileSizeProblem(File, Header).empty() && HasSections(File.Type)) {
    Result<std::vector<ParsedSection>> Sections =
        ParseSections(Volume, Offset, Offset + File.HeaderSize, Offset + File.Size);
    if (Sections) {
      File.UiName = UiNameOf(*Sections);
      File.Sections = std::move(*Sections);
    }
    if (!File.UiName.empty()) {
      File.Label = "file " + std::to_string(Index) + " (" + FormatGuid(File.Name) + ", " + File.UiName +
                   ") at offset " + Hex(Offset);
    }
  }
  return File;
}

std::string FileChecksumProblem(ByteSpan Volume, const ParsedVolume &Header, const ParsedFile &File) {
  ByteSpan FileHeader = Volume.subspan(File.Offset, File.HeaderSize);
  // State and the data checksum count as 0.
  uint8_t HeaderSum =
      static_cast<uint8_t>(Sum8(FileHeader) - FileHeader[FileDataChecksumOffset] - FileHeader[FileStateOffset]);
  if (HeaderSum != 0) return "header checksum " + Hex(FileHeader[FileHeaderChecksumOffset], 2) + " is invalid";
  if (!FileSizeProblem(File, Header).empty()) return "";
  ByteSpan Data = Volume.subspan(File.Offset + File.HeaderSize, File.Size - File.HeaderSize);
  uint8_t DataChecksum = FileHeader[FileDataChecksumOffset];
  if ((File.Attributes & FileAttributeChecksum) != 0) {
    if (static_cast<uint8_t>(Sum8(Data) + DataChecksum) != 0)
      return "data checksum " + Hex(DataChecksum, 2) + " is invalid";
  } else if (DataChecksum != FileChecksumNone) {
    return "data checksum " + Hex(DataChecksum, 2) + " is not 0xAA for a file without one";
  }
  return "";
}

std::string FileSizeProblem(const ParsedFile &File, const ParsedVolume &Header) {
  if (File.Size >= File.HeaderSize && File.Size <= Header.Length - File.Offset) return "";
  return "size " + Hex(File.Size) + " does not fit the volume";
}

Result<ParsedFile> CheckFile(ByteSpan Volume, const ParsedVolume &Header, ParsedFile File) {
  auto Fail = [&File](const std::string &Check) { return Error{ErrorKind::BadVolume, File.Label + ": " + Check}; };
  uint64_t Offset = File.Offset;
  if (std::string Problem = FileChecksumProblem(Volume, Header, File); !Problem.empty()) return Fail(Problem);
  if (std::string Problem = FileSizeProblem(File, Header); !Problem.empty()) return Fail(Problem);
  uint32_t Alignment = FileDataAlignment(File.Attributes);
  if ((Offset + File.HeaderSize) % Alignment != 0) {
    return Fail("data at offset " + Hex(Offset + File.HeaderSize) + " is not on its " + std::to_string(Alignment) +
                "-byte alignment");
  }
  if (Alignment > Header.Alignment) {
    return Fail("data alignment " + std::to_string(Alignment) + " exceeds the volume's " +
                std::to_string(Header.Alignment));
  }
  // ReadFileHeader kept the sections if they read; read them again for the problem.
  if (File.Sections.empty() && HasSections(File.Type)) {
    Result<std::vector<ParsedSection>> Sections =
        ParseSections(Volume, Offset, Offset + File.HeaderSize, Offset + File.Size);
    if (!Sections) return Fail(Sections.Error.Message);
    File.Sections = std::move(*Sections);
  }
  return File;
}

bool HasVolumeSignature(ByteSpan Bytes) {
  return Bytes.size() >= FvSignature + 4 && GetLittle(Bytes, FvSignature, 4) == VolumeSignature;
}

Result<ParsedVolume> ParseVolumeHeader(ByteSpan Volume, uint64_t Base) {
  ParsedVolume Parsed;
  Parsed.Base = Base;
  auto Fail = [](const std::string &Check) { return Error{ErrorKind::BadVolume, "volume: " + Check}; };
  if (Volume.size() < FvMinimumHeader) return Fail("header truncated (" + std::to_string(Volume.size()) + " bytes)");
  if (GetLittle(Volume, FvSignature, 4) != VolumeSignature) return Fail("no _FVH signature");
  Guid FileSystem;
  std::copy_n(Volume.begin() + FvFileSystem, 16, FileSystem.Bytes.begin());
  if (FileSystem != Ffs2FileSystemGuid && FileSystem != Ffs3FileSystemGuid) {
    return Fail("file system " + FormatGuid(FileSystem) + " is not FFS2 or FFS3");
  }
  Parsed.LargeFiles = FileSystem == Ffs3FileSystemGuid;
  if (Volume[FvRevision] != VolumeRevision) return Fail("revision " + std::to_string(Volume[FvRevision]) + " is not 2");
  Parsed.HeaderLength = static_cast<uint32_t>(GetLittle(Volume, FvHeaderLength, 2));
  if (Parsed.HeaderLength < FvMinimumHeader || Parsed.HeaderLength % 2 != 0 || Parsed.HeaderLength > Volume.size()) {
    return Fail("header length " + Hex(Parsed.HeaderLength) + " is invalid");
  }
  if (uint16_t Sum = Sum16(Volume.first(Parsed.HeaderLength)); Sum != 0) {
    return Fail("header checksum " + Hex(GetLittle(Volume, FvChecksum, 2), 4) + " is invalid (the header sums to " +
                Hex(Sum, 4) + ")");
  }
  Parsed.Length = GetLittle(Volume, FvLength, 8);
  if (Parsed.Length != Volume.size()) {
    return Fail("length " + Hex(Parsed.Length) + " is not the " + Hex(Volume.size()) + " bytes given");
  }
  uint64_t Blocks = 0;
  uint32_t Entry = FvBlockMap;
  for (;; Entry += 8) {
    if (Entry + 8 > Parsed.HeaderLength) return Fail("block map has no terminator inside the header");
    uint64_t Count = GetLittle(Volume, Entry, 4);
    uint64_t Size = GetLittle(Volume, Entry + 4, 4);
    if (Count == 0 && Size == 0) break;
    Blocks += Count * Size;
    if (Blocks > Parsed.Length) break;  // already wrong; and no overflow on a long map
  }
  if (Blocks != Parsed.Length)
    return Fail("block map covers " + Hex(Blocks) + " bytes, not the length " + Hex(Parsed.Length));
  Parsed.ExtHeaderOffset = static_cast<uint32_t>(GetLittle(Volume, FvExtHeaderOffset, 2));
  if (uint64_t Ext = Parsed.ExtHeaderOffset; Ext != 0 && (Ext < Parsed.HeaderLength || Ext + 20 > Parsed.Length)) {
    return Fail("extended header offset " + Hex(Ext) + " is outside the volume");
  }
  Parsed.Attributes = static_cast<uint32_t>(GetLittle(Volume, FvAttributes, 4));
  Parsed.EraseValue = (Parsed.Attributes & VolumeAttributeErasePolarity) != 0 ? 0xFF : 0x00;
  Parsed.Alignment = 1u << ((Parsed.Attributes & VolumeAttributeAlignmentMask) >> VolumeAttributeAlignmentShift);
  if (Base >= AddressLimit || Parsed.Length > AddressLimit - Base) {
    return Fail("at " + Hex(Base) + " its " + Hex(Parsed.Length) + " bytes would cross 4 GiB");
  }

  // The file search starts after the extended header, where there is one.
  uint64_t FirstFile = Parsed.HeaderLength;
  if (uint64_t Ext = Parsed.ExtHeaderOffset; Ext != 0) FirstFile = Ext + GetLittle(Volume, Ext + 0x10, 4);
  Parsed.FreeSpaceOffset = std::min<uint64_t>(AlignUp(FirstFile, FilePlacement), Parsed.Length);
  return Parsed;
}

}  // namespace FirmwareFiles
