#include "CraftedVolumes.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "Depex.h"
#include "ExecutableImage.h"
#include "Ffs.h"

namespace Ovmf {

using namespace FirmwareFiles;

namespace {

constexpr uint64_t CraftedBase = 0x01000000;  // any base: the images are rebased for it
constexpr uint32_t Block = 0x1000;            // a crafted volume: its files in whole blocks
constexpr uint8_t NameMark = 0xC0;

// A PPI nothing installs, for the dependency that never holds.
constexpr Guid NobodysPpi = GuidFromText("4B7D2E91-3C6A-4F08-B15E-9A2C7D3E8F14");
// A GUID-defined section's GUID that no Foundation extracts.
constexpr Guid UnknownSectionGuid = GuidFromText("8E3F1A27-5B4C-4D69-A0E2-7F1B3C5D9A68");

Guid FileName(unsigned Case, unsigned File) {
  Guid Name = GuidFromText("00000000-5A3C-4E71-9D26-B84F0A1C7E35");
  Name.Bytes[0] = NameMark;
  Name.Bytes[1] = static_cast<uint8_t>(Case);
  Name.Bytes[2] = static_cast<uint8_t>(File);
  return Name;
}

Result<ExecutableImage> LoggerTe() {
  std::string Path = std::string(FIRMWARE_DIR) + "/TestModules/EntryLogger.efi";
  std::ifstream In(Path, std::ios::binary);
  if (!In) return Error{ErrorKind::Unreadable, "cannot read " + Path};
  ByteVector Bytes(std::istreambuf_iterator<char>(In), {});
  Result<ExecutableImage> Pe32 = ReadImage(Bytes);
  if (!Pe32) return Pe32.Error;
  return ConvertToTe(*Pe32);
}

void Append(ByteVector &Data, ByteSpan Bytes) { Data.insert(Data.end(), Bytes.begin(), Bytes.end()); }

void PadTo4(ByteVector &Data) {
  while (Data.size() % 4 != 0) Data.push_back(0);
}

struct LoggerForm {
  uint8_t Type = FileTypePeim;
  uint8_t Attributes = 0;
  ByteVector Depex;         // empty: no dependency section
  int GuidAttributes = -1;  // the image inside a GUID-defined section with these attributes; -1: not
  uint64_t Size = 0;        // the whole file, stretched by a RAW section at its end; 0: as it comes
};

// A file holding the logger, whose first byte lies at FileAddress: its TE image rebased to
// where it lies, on the virtual-base alignment its sections need.
Result<ByteVector> LoggerFile(const ExecutableImage &Te, const Guid &Name, uint64_t FileAddress,
                              const LoggerForm &Form) {
  ByteVector Data;
  if (!Form.Depex.empty()) {
    Append(Data, BuildSection(SectionPeiDepex, Form.Depex));
    PadTo4(Data);
  }
  size_t Wrap = Data.size();
  constexpr size_t WrapHeader = SectionHeaderSize + GuidDefinedBodyHeader;
  if (Form.GuidAttributes >= 0) Data.resize(Data.size() + WrapHeader, 0);
  uint32_t Alignment = 0x1000;
  for (const ImageSection &Section : Te.Sections) {
    while (Alignment > 1 && Section.VirtualAddress % Alignment != 0) Alignment >>= 1;
  }
  uint64_t DataAddress = FileAddress + FileHeaderSize;
  uint64_t Pad = 0;
  while (VirtualBaseAt(Te, DataAddress + Data.size() + Pad + SectionHeaderSize) % Alignment != 0) Pad += 4;
  if (Pad != 0) Append(Data, BuildSection(SectionRaw, ByteVector(Pad - SectionHeaderSize, 0)));
  Result<ExecutableImage> Placed = RebaseImage(Te, VirtualBaseAt(Te, DataAddress + Data.size() + SectionHeaderSize));
  if (!Placed) return Placed.Error;
  Append(Data, BuildSection(SectionTe, Placed->Bytes));
  if (Form.GuidAttributes >= 0) {
    ByteVector Header = BuildSection(SectionGuidDefined, ByteVector(GuidDefinedBodyHeader, 0));
    PutLittle(Header, 0, Data.size() - Wrap, 3);
    std::copy(UnknownSectionGuid.Bytes.begin(), UnknownSectionGuid.Bytes.end(), Header.begin() + SectionHeaderSize);
    PutLittle(Header, SectionHeaderSize + GuidDefinedDataOffset, WrapHeader, 2);
    PutLittle(Header, SectionHeaderSize + GuidDefinedAttributes, static_cast<uint64_t>(Form.GuidAttributes), 2);
    std::copy(Header.begin(), Header.end(), Data.begin() + Wrap);
  }
  PadTo4(Data);
  if (Form.Size != 0) {
    uint64_t Now = FileHeaderSize + Data.size();
    if (Form.Size < Now + SectionHeaderSize) return Error{ErrorKind::Internal, "a crafted file cannot shrink"};
    Append(Data, BuildSection(SectionRaw, ByteVector(Form.Size - Now - SectionHeaderSize, 0)));
  }
  return BuildFile(Name, Form.Type, Form.Attributes, Data);
}

// Lays files out one after the other from the first file's place, as WrapFiles does for
// files without a data alignment, so that each can be built for where it will lie.
struct Layout {
  uint64_t Base;
  std::vector<ByteVector> Files{};
  uint64_t Next = VolumeHeaderLength;

  uint64_t Here() const { return Base + Next; }
  uint64_t Add(ByteVector File) {
    uint64_t Offset = Next;
    Next = AlignUp(Next + File.size(), FilePlacement);
    Files.push_back(std::move(File));
    return Offset;
  }
};

// A change to the wrapped volume at a file's offset: its State, a checksum broken.
using Touch = std::function<void(ByteVector &Volume)>;

Result<ByteVector> Finish(const Layout &Files, const std::vector<Touch> &Touches) {
  Result<ByteVector> Volume = WrapFiles(Files.Files, VolumeOptions{Files.Base, std::nullopt});
  if (!Volume) return Volume.Error;
  for (const Touch &Change : Touches) Change(*Volume);
  return Volume;
}

// The State a file carries on its own, stored inverted as the volume has erase polarity 1.
Touch StateAt(uint64_t Offset, uint8_t Carried) {
  return [=](ByteVector &Volume) { Volume[Offset + FileStateOffset] = static_cast<uint8_t>(~Carried); };
}

Touch FlipAt(uint64_t Offset) {
  return [=](ByteVector &Volume) { Volume[Offset] ^= 0x01; };
}

// Builds one case's files; the first problem is kept and later files are still laid out.
struct Builder {
  const ExecutableImage &Te;
  unsigned Case;
  Layout Files{CraftedBase};
  std::vector<Touch> Touches{};
  std::optional<Error> Failure{};

  void Fail(const Error &Problem) {
    if (!Failure) Failure = Problem;
  }
  // A logging file named File of this case; gives where it lies.
  uint64_t Logger(unsigned File, const LoggerForm &Form = {}) {
    Result<ByteVector> Bytes = LoggerFile(Te, FileName(Case, File), Files.Here(), Form);
    if (!Bytes) {
      Fail(Bytes.Error);
      return 0;
    }
    return Files.Add(std::move(*Bytes));
  }
  // A volume file named File holding the volume Fill builds: a 4-byte RAW section, so
  // that the volume's first byte lies on 8 bytes, then the volume-image section.
  void VolumeFile(unsigned File, const std::function<void(Builder &)> &Fill) {
    Builder Inner{Te, Case, Layout{Files.Here() + FileHeaderSize + 2 * SectionHeaderSize}};
    Fill(Inner);
    Result<ByteVector> Volume = Finish(Inner.Files, Inner.Touches);
    if (Inner.Failure || !Volume) return Fail(Inner.Failure ? *Inner.Failure : Volume.Error);
    ByteVector Data = BuildSection(SectionRaw, {});
    Append(Data, BuildSection(SectionVolumeImage, *Volume));
    Files.Add(BuildFile(FileName(Case, File), FileTypeVolumeImage, 0, Data));
  }
};

using CaseBody = std::function<void(Builder &)>;

// A file whose State has Carried as its highest bit, between two plain ones. For the
// States the header is stepped over by, the file's data is a whole logging file, so that
// a Foundation that steps into it finds one.
CaseBody StateCase(uint8_t Carried) {
  return [Carried](Builder &B) {
    B.Logger(1);
    uint8_t Highest = Carried;
    for (uint8_t Bit = 0x80; Bit != 0; Bit >>= 1) {
      if ((Carried & Bit) != 0) {
        Highest = Bit;
        break;
      }
    }
    uint64_t Offset = B.Files.Next;
    if (Highest == FileStateHeaderConstruction || Highest == FileStateHeaderInvalid) {
      Result<ByteVector> Inner = LoggerFile(B.Te, FileName(B.Case, 3), B.Files.Here() + FileHeaderSize, {});
      if (!Inner) return B.Fail(Inner.Error);
      (*Inner)[FileStateOffset] = VolumeState(FileStateValid, 0xFF);
      B.Files.Add(BuildFile(FileName(B.Case, 2), FileTypePeim, 0, *Inner));
    } else {
      B.Logger(2);
    }
    B.Touches.push_back(StateAt(Offset, Carried));
    B.Logger(4);
  };
}

struct CaseRow {
  unsigned Group;
  const char *Name;
  CaseBody Body;
};

const std::vector<CaseRow> &Rows() {
  static const std::vector<CaseRow> Table = {
      // Every class of State, by highest set bit as a file carries it (stored inverted).
      {0, "state 0x01 header construction", StateCase(0x01)},
      {0, "state 0x03 header valid", StateCase(0x03)},
      {0, "state 0x07 data valid", StateCase(0x07)},
      {0, "state 0x0F marked for update", StateCase(0x0F)},
      {0, "state 0x17 deleted", StateCase(0x17)},
      {0, "state 0x27 header invalid", StateCase(0x27)},
      {0, "state 0x47", StateCase(0x47)},
      {0, "state 0x87", StateCase(0x87)},
      {0, "state 0x00, no bit", StateCase(0x00)},
      // Checksums of a data-valid file.
      {1, "bad header checksum",
       [](Builder &B) {
         B.Logger(1);
         B.Touches.push_back(FlipAt(B.Logger(2) + FileHeaderChecksumOffset));
         B.Logger(3);
       }},
      {1, "bad data checksum",
       [](Builder &B) {
         B.Logger(1);
         B.Touches.push_back(
             FlipAt(B.Logger(2, LoggerForm{.Attributes = FileAttributeChecksum}) + FileDataChecksumOffset));
         B.Logger(3);
       }},
      // File types: a DXE driver, a combined PEIM/driver, a volume file.
      {1, "types 0x06, 0x07 and 0x08",
       [](Builder &B) {
         B.Logger(1);
         B.Logger(2, LoggerForm{.Type = FileTypeDriver});
         B.Logger(3, LoggerForm{.Type = FileTypeCombinedPeimDriver});
       }},
      {1, "type 0x0B with a volume inside",
       [](Builder &B) {
         B.Logger(1);
         B.VolumeFile(2, [](Builder &Inner) {
           Inner.Logger(5);
           Inner.Logger(6);
         });
         B.Logger(3);
       }},
      // Which volume comes first: one inside a volume inside, or the outer volume's next.
      {1, "type 0x0B volumes inside volumes, side by side",
       [](Builder &B) {
         B.Logger(1);
         B.VolumeFile(2, [](Builder &A) {
           A.Logger(5);
           A.VolumeFile(6, [](Builder &Deeper) { Deeper.Logger(7); });
           A.Logger(8);
         });
         B.VolumeFile(3, [](Builder &Side) { Side.Logger(9); });
         B.Logger(4);
       }},
      // Pad files, GUID-defined sections, names, dependencies, the volume's end.
      {2, "pad file with data",
       [](Builder &B) {
         ByteVector Pad = BuildPadFile(0x40);
         std::fill(Pad.begin() + FileHeaderSize, Pad.end(), 0x5A);
         B.Files.Add(Pad);
         B.Logger(1);
       }},
      {2, "GUID-defined sections without and with PROCESSING_REQUIRED",
       [](Builder &B) {
         B.Logger(1, LoggerForm{.GuidAttributes = 0});
         B.Logger(2, LoggerForm{.GuidAttributes = GuidDefinedProcessingRequired});
         B.Logger(3);
       }},
      {2, "two files with one GUID",
       [](Builder &B) {
         B.Logger(1);
         B.Logger(1);
       }},
      {2, "two volume files with one GUID",
       [](Builder &B) {
         B.VolumeFile(1, [](Builder &First) { First.Logger(5); });
         B.VolumeFile(1, [](Builder &Second) { Second.Logger(6); });
       }},
      {2, "a dependency never met",
       [](Builder &B) {
         B.Logger(1, LoggerForm{.Depex = BuildPushDepex(NobodysPpi)});
         B.Logger(2);
       }},
      // The search starts after the extended header: here one of 0x14 bytes at 0x48,
      // where a 24-byte pad file lay, its name and size over the pad file's header.
      {2, "an extended header before the first file",
       [](Builder &B) {
         B.Files.Add(BuildPadFile(FileHeaderSize));
         B.Logger(1);
         B.Touches.push_back([](ByteVector &Volume) {
           constexpr uint32_t ExtHeaderOffsetField = 0x34, HeaderChecksumField = 0x32, ExtHeaderSize = 0x14;
           Guid FvName = GuidFromText("6D1E3A58-0B27-4F9C-8A43-C5E2B71D0F96");
           std::copy(FvName.Bytes.begin(), FvName.Bytes.end(), Volume.begin() + VolumeHeaderLength);
           PutLittle(Volume, VolumeHeaderLength + 0x10, ExtHeaderSize, 4);
           PutLittle(Volume, ExtHeaderOffsetField, VolumeHeaderLength, 2);
           PutLittle(Volume, HeaderChecksumField, 0, 2);
           uint16_t Sum = Sum16(ByteSpan(Volume).first(VolumeHeaderLength));
           PutLittle(Volume, HeaderChecksumField, static_cast<uint16_t>(-Sum), 2);
         });
       }},
      {2, "a file ending at the volume's end",
       [](Builder &B) {
         B.Logger(1);
         B.Logger(2, LoggerForm{.Size = Block - B.Files.Next});
       }},
  };
  return Table;
}

}  // namespace

unsigned CraftedGroupCount() { return 3; }

Result<std::vector<CraftedCase>> CraftedGroup(unsigned Group) {
  Result<ExecutableImage> Te = LoggerTe();
  if (!Te) return Te.Error;
  std::vector<CraftedCase> Cases;
  const std::vector<CaseRow> &Table = Rows();
  for (unsigned Index = 0; Index < Table.size(); ++Index) {
    if (Table[Index].Group != Group) continue;
    Builder B{*Te, Index};
    Table[Index].Body(B);
    if (B.Failure) return Error{B.Failure->Kind, Table[Index].Name + std::string(": ") + B.Failure->Message};
    Result<ByteVector> Volume = Finish(B.Files, B.Touches);
    if (!Volume) return Error{Volume.Error.Kind, Table[Index].Name + std::string(": ") + Volume.Error.Message};
    Cases.push_back(CraftedCase{Table[Index].Name, std::move(*Volume), CraftedBase, Index});
  }
  return Cases;
}

Result<CraftedCase> ClosingCase() {
  Result<ExecutableImage> Te = LoggerTe();
  if (!Te) return Te.Error;
  Builder B{*Te, ClosingCaseIndex};
  B.Logger(0);
  if (B.Failure) return *B.Failure;
  Result<ByteVector> Volume = Finish(B.Files, B.Touches);
  if (!Volume) return Volume.Error;
  return CraftedCase{"closing", std::move(*Volume), CraftedBase, ClosingCaseIndex};
}

std::string LoggedName(const Guid &Name) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Text;
  for (uint8_t Byte : Name.Bytes) {
    Text += Digits[Byte >> 4];
    Text += Digits[Byte & 0xF];
  }
  return Text;
}

std::vector<std::string> LoggedNamesOfCase(const std::string &Console, unsigned Index) {
  std::string Prefix = "entered " + LoggedName(FileName(Index, 0)).substr(0, 4);
  std::vector<std::string> Names;
  size_t Start = 0;
  while (Start < Console.size()) {
    size_t End = Console.find('\n', Start);
    if (End == std::string::npos) End = Console.size();
    std::string Line = Console.substr(Start, End - Start);
    if (Line.rfind(Prefix, 0) == 0) Names.push_back(Line.substr(8));
    Start = End + 1;
  }
  return Names;
}

}  // namespace Ovmf
