// The built images as the flash holds them: every fact that execute-in-place depends on,
// and the validator's refusal of copies that break one of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "Emulator.h"
#include "ImageFiles.h"
#include "ExecutableImage.h"
#include "PeOracle.h"

using FirmwareFiles::ExecutableImage;
using FirmwareFiles::ImageSection;

namespace {

// Holds the loader function and not its result, so no file is read while parameters are being set
// up; a failed read then shows in SetUp.
struct ImageCase {
  const char *Name;
  const LoadedImage &(*Load)();
};

const ImageCase Images[] = {{"PadArm", PadArmImage}, {"StrapReader", StrapReaderImage}};

// Why the independent reading (Tests/Oracles) refuses Bytes to run in place; empty when
// it takes them.
std::string OracleProblem(const std::vector<uint8_t> &Bytes) {
  Oracle::PeFacts Facts;
  std::string Problem = Oracle::ReadPe(Bytes, Facts);
  return Problem.empty() ? Oracle::RunInPlaceProblem(Bytes, Facts) : Problem;
}

// The product's header facts against the independent reading's, field by field.
void ExpectOracleFacts(const ExecutableImage &Image) {
  Oracle::PeFacts Facts;
  ASSERT_EQ(Oracle::ReadPe(Image.Bytes, Facts), "");
  EXPECT_EQ(Oracle::RunInPlaceProblem(Image.Bytes, Facts), "");
  EXPECT_EQ(Image.Format == FirmwareFiles::ImageFormat::Te, Facts.Te);
  EXPECT_EQ(Image.StrippedSize, Facts.Stripped);
  EXPECT_EQ(Image.Machine, Facts.Machine);
  EXPECT_EQ(Image.Subsystem, Facts.Subsystem);
  EXPECT_EQ(Image.EntryPointRva, Facts.Entry);
  EXPECT_EQ(Image.ImageBase, Facts.ImageBase);
  if (!Facts.Te) {
    EXPECT_EQ(Image.Characteristics, Facts.Characteristics);
    EXPECT_EQ(Image.Magic, Facts.Magic);
    EXPECT_EQ(Image.SectionAlignment, Facts.SectionAlignment);
    EXPECT_EQ(Image.FileAlignment, Facts.FileAlignment);
    EXPECT_EQ(Image.SizeOfImage, Facts.SizeOfImage);
    EXPECT_EQ(Image.SizeOfHeaders, Facts.SizeOfHeaders);
  }
  std::vector<Oracle::PeDirectory> Directories;
  for (const FirmwareFiles::ImageDirectory &D : Image.Directories) Directories.push_back({D.Rva, D.Size});
  EXPECT_EQ(Directories, Facts.Directories);
  std::vector<Oracle::PeSection> Sections;
  for (const ImageSection &S : Image.Sections) {
    Sections.push_back(
        {S.Name, S.VirtualAddress, S.VirtualSize, S.PointerToRawData, S.SizeOfRawData, S.Characteristics});
  }
  EXPECT_EQ(Sections, Facts.Sections);
  std::vector<Oracle::PeRelocation> Relocations;
  for (const FirmwareFiles::ImageRelocation &R : Image.Relocations) Relocations.push_back({R.Rva, R.Type});
  EXPECT_EQ(Relocations, Facts.Relocations);
}

const ImageSection *FindSection(const ExecutableImage &Image, const std::string &Name) {
  for (const ImageSection &Section : Image.Sections) {
    if (Section.Name == Name) return &Section;
  }
  return nullptr;
}

// memcpy allows an unaligned Offset, which relocated dwords such as the one at 0x202 need. All
// four bytes must lie inside Bytes.
uint32_t Dword(const std::vector<uint8_t> &Bytes, size_t Offset) {
  uint32_t Value;
  std::memcpy(&Value, &Bytes[Offset], 4);
  return Value;
}

void PutDword(std::vector<uint8_t> &Bytes, size_t Offset, uint32_t Value) { std::memcpy(&Bytes[Offset], &Value, 4); }

void PutWord(std::vector<uint8_t> &Bytes, size_t Offset, uint16_t Value) { std::memcpy(&Bytes[Offset], &Value, 2); }

class ImageLayout : public ::testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override {
    const LoadedImage &Loaded = GetParam().Load();
    ASSERT_EQ(Loaded.Error, "");
    Image = &Loaded.Image;
  }
  const ExecutableImage *Image = nullptr;
};

TEST_P(ImageLayout, RunsInPlace) {
  EXPECT_EQ(FirmwareFiles::ExecuteInPlaceProblems(*Image), std::vector<std::string>{});
  ExpectOracleFacts(*Image);

  EXPECT_EQ(Image->Machine, 0x014C);
  EXPECT_EQ(Image->Magic, 0x010B);
  EXPECT_EQ(Image->Subsystem, 11);
  EXPECT_EQ(Image->Characteristics & 0x2103, 0x2102)
      << "EXECUTABLE_IMAGE, 32BIT_MACHINE, DLL set; RELOCS_STRIPPED clear";
  EXPECT_EQ(Image->ImageBase, 0u) << "linked at 0; the flash layout rebases it";
  EXPECT_EQ(Image->SectionAlignment, 32u);
  EXPECT_EQ(Image->FileAlignment, 32u);
  EXPECT_EQ(Image->SizeOfImage, Image->Bytes.size()) << "the file is the whole memory image";

  for (const ImageSection &Section : Image->Sections) {
    SCOPED_TRACE(Section.Name);
    EXPECT_EQ(Section.VirtualAddress, Section.PointerToRawData);
    EXPECT_LE(Section.VirtualSize, Section.SizeOfRawData) << "zero fill nobody provides";
    EXPECT_FALSE(FirmwareFiles::IsExecutable(Section) && FirmwareFiles::IsWritable(Section));
    EXPECT_NE(Section.Name, ".bss");
  }

  for (unsigned Directory :
       {FirmwareFiles::DirectoryImport, FirmwareFiles::DirectoryExport, FirmwareFiles::DirectoryTls}) {
    ASSERT_NE(FirmwareFiles::DirectoryAt(*Image, Directory), nullptr);
    EXPECT_EQ(FirmwareFiles::DirectoryAt(*Image, Directory)->Size, 0u) << "directory " << Directory;
  }

  const ImageSection *Entry = FirmwareFiles::SectionAt(*Image, Image->EntryPointRva);
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Entry->Name, ".text");
}

// Every patched dword lies in a section and, linked at 0, points into the image: a
// rebase moves pointers into the image and nothing else.
TEST_P(ImageLayout, RelocationsAreHighLowPointersIntoTheImage) {
  size_t HighLow = 0;
  for (const FirmwareFiles::ImageRelocation &Entry : Image->Relocations) {
    if (Entry.Type == 0) continue;  // block padding
    ASSERT_EQ(Entry.Type, 3) << "at RVA " << Entry.Rva;
    ++HighLow;
    const ImageSection *Section = FirmwareFiles::SectionAt(*Image, Entry.Rva);
    ASSERT_NE(Section, nullptr) << "relocation at RVA " << Entry.Rva << " outside every section";
    ASSERT_LE(Entry.Rva - Section->VirtualAddress + 4, Section->VirtualSize);
    uint32_t Target = Dword(Image->Bytes, Entry.Rva);
    EXPECT_GE(Target, Image->SizeOfHeaders) << "at RVA " << Entry.Rva;
    EXPECT_LT(Target, Image->SizeOfImage) << "at RVA " << Entry.Rva;
  }
  EXPECT_GT(HighLow, 0u);
}

// The module's only writable globals are the two detection caches: initialised UINT32s
// (3 = family undecided, 2 = table undecided), not a one-byte zero-fill flag.
TEST_P(ImageLayout, DataHoldsTheDetectionCachesAtFullWidth) {
  const ImageSection *Data = FindSection(*Image, ".data");
  ASSERT_NE(Data, nullptr);
  ASSERT_EQ(Data->VirtualSize, 8u);
  std::vector<uint32_t> Values = {Dword(Image->Bytes, Data->PointerToRawData),
                                  Dword(Image->Bytes, Data->PointerToRawData + 4)};
  std::sort(Values.begin(), Values.end());
  EXPECT_EQ(Values, (std::vector<uint32_t>{2, 3}));
}

TEST_P(ImageLayout, RebaseMovesEveryPointerAndTheHeaderBase) {
  FirmwareFiles::Result<ExecutableImage> Rebased = FirmwareFiles::RebaseImage(*Image, 0xFFF00000);
  ASSERT_TRUE(Rebased) << Rebased.Error.Message;
  const std::vector<uint8_t> &Moved = Rebased->Bytes;
  ASSERT_EQ(Moved.size(), Image->Bytes.size());
  std::vector<bool> Patched(Moved.size(), false);
  for (const FirmwareFiles::ImageRelocation &Entry : Image->Relocations) {
    if (Entry.Type != 3) continue;
    EXPECT_EQ(Dword(Moved, Entry.Rva), Dword(Image->Bytes, Entry.Rva) + 0xFFF00000);
    for (int I = 0; I < 4; ++I) Patched[Entry.Rva + I] = true;
  }
  FirmwareFiles::Result<ExecutableImage> Reread = FirmwareFiles::ReadImage(Moved);
  ASSERT_TRUE(Reread) << Reread.Error.Message;
  EXPECT_EQ(Reread->ImageBase, 0xFFF00000u);
  size_t BaseField = Image->OptionalHeaderOffset + 28;
  for (size_t I = 0; I < Moved.size(); ++I) {
    if (!Patched[I] && (I < BaseField || I >= BaseField + 4)) {
      ASSERT_EQ(Moved[I], Image->Bytes[I]) << "byte " << I << " changed without a relocation";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ImageLayout, ::testing::ValuesIn(Images),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Doctored copies of PadArm, each breaking one rule; the validator names the rule and the
// emulator refuses to run the copy without touching the board.
struct Refusal {
  const char *Name;
  std::function<void(ExecutableImage &Image, std::vector<uint8_t> &Bytes)> Doctor;
  const char *Expected;  // part of the one-line message
};

const ImageSection &Named(const ExecutableImage &Image, const char *Name) { return *FindSection(Image, Name); }
size_t SectionRow(const ExecutableImage &Image, const char *Name) {
  size_t OptionalSize = Image.Bytes[Image.FileHeaderOffset + 16] | Image.Bytes[Image.FileHeaderOffset + 17] << 8;
  size_t Table = Image.OptionalHeaderOffset + OptionalSize;
  for (size_t I = 0; I < Image.Sections.size(); ++I) {
    if (Image.Sections[I].Name == Name) return Table + 40 * I;
  }
  return 0;
}

// Sets data directory Index to Rva and Size.
void PutDirectory(ExecutableImage &I, std::vector<uint8_t> &B, unsigned Index, uint32_t Rva, uint32_t Size) {
  PutDword(B, I.OptionalHeaderOffset + 96 + 8 * Index, Rva);
  PutDword(B, I.OptionalHeaderOffset + 100 + 8 * Index, Size);
}

const Refusal Refusals[] = {
    {"WrongMachine", [](ExecutableImage &I, auto &B) { PutWord(B, I.FileHeaderOffset, 0x8664); },
     "machine 0x8664 is not IA32"},
    {"Pe32Plus", [](ExecutableImage &I, auto &B) { PutWord(B, I.OptionalHeaderOffset, 0x20B); },
     "magic 0x20B is not PE32"},
    {"WrongSubsystem", [](ExecutableImage &I, auto &B) { PutWord(B, I.OptionalHeaderOffset + 68, 10); },
     "subsystem 10 is not an EFI boot-service driver"},
    {"NotADll", [](ExecutableImage &I, auto &B) { PutWord(B, I.FileHeaderOffset + 18, 0x0102); },
     "lack EXECUTABLE_IMAGE, 32BIT_MACHINE or DLL"},
    {"RelocsStripped", [](ExecutableImage &I, auto &B) { PutWord(B, I.FileHeaderOffset + 18, 0x2103); },
     "relocations stripped"},
    {"FileAlignmentFiner", [](ExecutableImage &I, auto &B) { PutDword(B, I.OptionalHeaderOffset + 36, 0x10); },
     "section alignment 0x20 differs from file alignment 0x10"},
    {"SectionMoved",
     [](ExecutableImage &I, auto &B) {
       PutDword(B, SectionRow(I, ".text") + 20, Named(I, ".text").PointerToRawData + 0x20);
     },
     "lies at file offset"},
    {"ZeroFill", [](ExecutableImage &I, auto &B) { PutDword(B, SectionRow(I, ".data") + 16, 0); },
     "section .data needs 0x8 bytes of zero fill"},
    {"ImageLargerThanFile",
     [](ExecutableImage &I, auto &B) { PutDword(B, I.OptionalHeaderOffset + 56, I.SizeOfImage + 0x20); },
     "exceeds the file"},
    {"NoRelocations", [](ExecutableImage &I, auto &B) { PutDword(B, I.OptionalHeaderOffset + 96 + 8 * 5 + 4, 0); },
     "no base relocations"},
    {"Dir64Relocation",
     [](ExecutableImage &I, auto &B) {
       size_t Entry = FirmwareFiles::DirectoryAt(I, FirmwareFiles::DirectoryBaseReloc)->Rva + 8;
       B[Entry + 1] = static_cast<uint8_t>((B[Entry + 1] & 0x0F) | 0xA0);
     },
     "has type 10, not HIGHLOW"},
    {"ImportDirectory",
     [](ExecutableImage &I, auto &B) { PutDirectory(I, B, FirmwareFiles::DirectoryImport, 0x200, 0x14); },
     "import directory"},
    {"TlsDirectory", [](ExecutableImage &I, auto &B) { PutDirectory(I, B, FirmwareFiles::DirectoryTls, 0x200, 0x18); },
     "TLS directory"},
    {"EntryInData",
     [](ExecutableImage &I, auto &B) { PutDword(B, I.OptionalHeaderOffset + 16, Named(I, ".data").VirtualAddress); },
     "is not inside an executable section"},
    {"EntryPastTheEnd", [](ExecutableImage &I, auto &B) { PutDword(B, I.OptionalHeaderOffset + 16, 0x10000); },
     "entry point RVA 0x10000 is not inside an executable section"},
    {"TruncatedInSections", [](ExecutableImage &, auto &B) { B.resize(0x300); }, "runs past the end of the file"},
    {"TruncatedInHeader", [](ExecutableImage &, auto &B) { B.resize(0x80); }, "no PE signature"},
    {"Empty", [](ExecutableImage &, auto &B) { B.clear(); }, "no MZ header"},
    {"SectionCountHuge", [](ExecutableImage &I, auto &B) { PutWord(B, I.FileHeaderOffset + 2, 0xFFFF); },
     "section table of 65535 entries runs past the file"},
    {"PeOffsetWild", [](ExecutableImage &, auto &B) { PutDword(B, 0x3C, 0xFFFFFFF0); },
     "no PE signature at 0xFFFFFFF0"},
    {"RelocationDirectoryPastEnd",
     [](ExecutableImage &I, auto &B) { PutDword(B, I.OptionalHeaderOffset + 96 + 8 * 5, 0xFFFFFFF8); },
     "base relocation directory 0xFFFFFFF8"},
    // Headers that disagree with each other or with the file.
    {"SizeOfHeadersHuge", [](ExecutableImage &I, auto &B) { PutDword(B, I.OptionalHeaderOffset + 60, 0xFFFFFFFF); },
     "size of headers 0xFFFFFFFF"},
    {"SizeOfImageZero", [](ExecutableImage &I, auto &B) { PutDword(B, I.OptionalHeaderOffset + 56, 0); },
     "size of image 0x0"},
    {"SizeOfImageOffTheAlignment",
     [](ExecutableImage &I, auto &B) { PutDword(B, I.OptionalHeaderOffset + 56, I.SizeOfImage + 0x10); },
     "is not a multiple of the section alignment"},
    {"AlignmentsZero",
     [](ExecutableImage &I, auto &B) {
       PutDword(B, I.OptionalHeaderOffset + 32, 0);
       PutDword(B, I.OptionalHeaderOffset + 36, 0);
     },
     "section alignment 0x0 is not a power of two"},
    {"SectionsOverlap",
     [](ExecutableImage &I, auto &B) {
       PutDword(B, SectionRow(I, ".data") + 12, 0x360);
       PutDword(B, SectionRow(I, ".data") + 20, 0x360);
     },
     "section .data at RVA 0x360 overlaps"},
    {"DebugDirectoryOutsideFile",
     [](ExecutableImage &I, auto &B) { PutDirectory(I, B, 6, 0x10000, 0x1C); },  // the debug directory
     "debug directory 0x10000+0x1C lies outside the file"},
    // Relocations that would patch something other than the image's code and data. PadArm's
    // one block covers page 0; its first entry patches RVA 0x202.
    {"RelocationPageWraps",
     [](ExecutableImage &I, auto &B) {
       PutDword(B, FirmwareFiles::DirectoryAt(I, FirmwareFiles::DirectoryBaseReloc)->Rva, 0xFFFFFF00);
     },
     "for page 0xFFFFFF00 reaches past 4 GiB"},
    {"RelocationIntoHeaders",
     [](ExecutableImage &I, auto &B) {
       PutWord(B, FirmwareFiles::DirectoryAt(I, FirmwareFiles::DirectoryBaseReloc)->Rva + 8, 0x3010);
     },
     "relocation at RVA 0x10 patches the headers"},
    {"RelocationIntoRelocationTable",
     [](ExecutableImage &I, auto &B) {
       PutWord(B, FirmwareFiles::DirectoryAt(I, FirmwareFiles::DirectoryBaseReloc)->Rva + 8, 0x33C0);
     },
     "patches the relocation table's own section .reloc"},
    {"RelocationAcrossSectionEnd",
     [](ExecutableImage &I, auto &B) {
       PutWord(B, FirmwareFiles::DirectoryAt(I, FirmwareFiles::DirectoryBaseReloc)->Rva + 8, 0x339E);
     },
     "relocation at RVA 0x39E patches past the end of section .text"},
    {"RelocationPastSizeOfImage",
     [](ExecutableImage &I, auto &B) {
       PutDword(B, FirmwareFiles::DirectoryAt(I, FirmwareFiles::DirectoryBaseReloc)->Rva, 0x1000);
     },
     "relocation at RVA 0x1202 patches past the size of image 0x3E0"},
    // A relocation in the headers past the section table (0x170 + 3 rows = 0x1E8, the
    // headers end at 0x200) is the headers' still: it would patch what runs in place.
    {"RelocationAfterTheSectionTable",
     [](ExecutableImage &I, auto &B) {
       PutWord(B, FirmwareFiles::DirectoryAt(I, FirmwareFiles::DirectoryBaseReloc)->Rva + 8, 0x31F0);
     },
     "relocation at RVA 0x1F0 patches the headers"},
    {"RelocationAcrossSectionEndByOne",
     [](ExecutableImage &I, auto &B) {
       const ImageSection &Text = Named(I, ".text");
       uint32_t Rva = Text.VirtualAddress + Text.VirtualSize - 3;  // its last byte past .text
       PutDword(B, FirmwareFiles::DirectoryAt(I, FirmwareFiles::DirectoryBaseReloc)->Rva, Rva & ~0xFFFu);
       PutWord(B, FirmwareFiles::DirectoryAt(I, FirmwareFiles::DirectoryBaseReloc)->Rva + 8, 0x3000 | (Rva & 0xFFF));
     },
     "patches past the end of section .text"},
    // A directory 4 bytes longer than its blocks (and .reloc as long): less than a block's
    // 8-byte header left at its end.
    {"RelocationBlockHeaderCut",
     [](ExecutableImage &I, auto &B) {
       const FirmwareFiles::ImageDirectory &Table = *FirmwareFiles::DirectoryAt(I, FirmwareFiles::DirectoryBaseReloc);
       PutDword(B, SectionRow(I, ".reloc") + 8, Table.Size + 4);
       PutDirectory(I, B, FirmwareFiles::DirectoryBaseReloc, Table.Rva, Table.Size + 4);
     },
     "truncated base relocation block at file offset"},
    {"RelocationBlockSizeOdd",
     [](ExecutableImage &I, auto &B) {
       const FirmwareFiles::ImageDirectory &Table = *FirmwareFiles::DirectoryAt(I, FirmwareFiles::DirectoryBaseReloc);
       PutDword(B, Table.Rva + 4, Table.Size - 1);
     },
     "has bad size"},
    {"RelocationDirectoryPastItsSection",
     [](ExecutableImage &I, auto &B) {
       const FirmwareFiles::ImageDirectory &Table = *FirmwareFiles::DirectoryAt(I, FirmwareFiles::DirectoryBaseReloc);
       PutDirectory(I, B, FirmwareFiles::DirectoryBaseReloc, Table.Rva, Table.Size + 4);
     },
     "is not inside one section"},
    {"SectionOffTheAlignment",
     [](ExecutableImage &I, auto &B) {
       PutDword(B, SectionRow(I, ".data") + 12, Named(I, ".data").VirtualAddress + 0x10);
     },
     "is not on the section alignment 0x20"},
    {"SectionPastSizeOfImage",
     [](ExecutableImage &I, auto &B) {
       PutDword(B, SectionRow(I, ".reloc") + 8, I.SizeOfImage - Named(I, ".reloc").VirtualAddress + 0x20);
     },
     ", past the size of image"},  // "section .reloc at RVA ... ends at ..., past ..."
    // 17 directories in an optional header made 8 bytes longer to hold them (the section
    // table moved after it): still more than a PE32 has.
    {"SeventeenDirectories",
     [](ExecutableImage &I, auto &B) {
       size_t Table = SectionRow(I, ".text");
       std::memmove(&B[Table + 8], &B[Table], 3 * 40);
       std::fill(B.begin() + Table, B.begin() + Table + 8, 0);
       PutWord(B, I.FileHeaderOffset + 16, 0xE8);
       PutDword(B, I.OptionalHeaderOffset + 92, 17);
     },
     "optional header declares 17 data directories"},
    {"RelocationBlockSizeZero",
     [](ExecutableImage &I, auto &B) {
       PutDword(B, FirmwareFiles::DirectoryAt(I, FirmwareFiles::DirectoryBaseReloc)->Rva + 4, 0);
     },
     "has bad size 0x0"},
};

// A section whose virtual size is 0 (as some linkers leave it) covers its raw data: PadArm
// with .text's virtual size cleared still runs in place, its entry inside .text.
TEST(ImageLayoutEdges, AZeroVirtualSizeCoversTheRawData) {
  const LoadedImage &Loaded = PadArmImage();
  ASSERT_EQ(Loaded.Error, "");
  ExecutableImage Original = Loaded.Image;
  std::vector<uint8_t> Bytes = Original.Bytes;
  PutDword(Bytes, SectionRow(Original, ".text") + 8, 0);
  FirmwareFiles::Result<ExecutableImage> Read = FirmwareFiles::ReadExecuteInPlaceImage(Bytes);
  ASSERT_TRUE(Read) << Read.Error.Message;
  EXPECT_EQ(FirmwareFiles::SectionSpan(Named(*Read, ".text")), Named(Original, ".text").SizeOfRawData);
  EXPECT_EQ(FirmwareFiles::SectionAt(*Read, Read->EntryPointRva), FindSection(*Read, ".text"));
}

class ImageRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ImageRefusal, NamesTheBrokenRule) {
  const LoadedImage &Loaded = PadArmImage();
  ASSERT_EQ(Loaded.Error, "");
  ExecutableImage Original = Loaded.Image;
  std::vector<uint8_t> Bytes = Original.Bytes;
  GetParam().Doctor(Original, Bytes);

  FirmwareFiles::Result<ExecutableImage> Refused = FirmwareFiles::ReadExecuteInPlaceImage(Bytes);
  ASSERT_FALSE(Refused);
  EXPECT_NE(Refused.Error.Message.find(GetParam().Expected), std::string::npos) << Refused.Error.Message;
  EXPECT_EQ(Refused.Error.Message.find('\n'), std::string::npos);
  EXPECT_NE(OracleProblem(Bytes), "") << "the independent reading takes what the product refuses";

  // What parses is refused by the emulator too, before the board sees anything.
  if (FirmwareFiles::Result<ExecutableImage> Doctored = FirmwareFiles::ReadImage(Bytes)) {
    struct SilentBus : Board::Bus {
      uint32_t Read(uint8_t, uint32_t) override {
        ++Count;
        return 0;
      }
      void Write(uint8_t, uint32_t, uint32_t) override { ++Count; }
      int Count = 0;
    } Bus;
    Board::ConfigStore Store;
    Emulator::DispatchResult Result = Emulator::Dispatch(*Doctored, Bus, Store);
    EXPECT_EQ(Result.Result, Emulator::Outcome::Refused);
    EXPECT_NE(Result.Message.find(GetParam().Expected), std::string::npos) << Result.Message;
    EXPECT_EQ(Bus.Count, 0);
    EXPECT_TRUE(Store.Calls().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Doctored, ImageRefusal, ::testing::ValuesIn(Refusals),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Cut anywhere, or with any one header byte flipped, the file is refused or read within
// its bounds; nothing crashes (run under the sanitize preset to see overreads).
TEST(ImageTruncation, EveryPrefixIsRefused) {
  const LoadedImage &Loaded = PadArmImage();
  ASSERT_EQ(Loaded.Error, "");
  for (size_t Length = 0; Length < Loaded.Image.Bytes.size(); ++Length) {
    std::vector<uint8_t> Prefix(Loaded.Image.Bytes.begin(), Loaded.Image.Bytes.begin() + Length);
    FirmwareFiles::Result<ExecutableImage> Image = FirmwareFiles::ReadExecuteInPlaceImage(Prefix);
    ASSERT_FALSE(Image) << "length " << Length;
    ASSERT_FALSE(Image.Error.Message.empty());
  }
}

TEST(ImageTruncation, FlippedHeaderBytesNeverCrash) {
  const LoadedImage &Loaded = PadArmImage();
  ASSERT_EQ(Loaded.Error, "");
  size_t HeaderEnd = std::min<size_t>(Loaded.Image.SizeOfHeaders, Loaded.Image.Bytes.size());
  for (size_t Offset = 0; Offset < HeaderEnd; ++Offset) {
    for (uint8_t Value : {0x00, 0x7F, 0xFF}) {
      std::vector<uint8_t> Bytes = Loaded.Image.Bytes;
      Bytes[Offset] = Value;
      if (FirmwareFiles::Result<ExecutableImage> Image = FirmwareFiles::ReadExecuteInPlaceImage(Bytes)) {
        (void)FirmwareFiles::RebaseImage(*Image, 0xFFF00000);
      }
    }
  }
}

}  // namespace

namespace {

// Doctored copies of the built PadArm.te: the TE reader holds its sections and relocations
// to the same rules as a PE32's.
struct TeRefusal {
  const char *Name;
  std::function<void(const ExecutableImage &Image, std::vector<uint8_t> &Bytes)> Doctor;
  const char *Expected;
};

// The first entry of the TE's one relocation block (the directory is at TE offset 0x18).
size_t FirstTeRelocationEntry(const ExecutableImage &Image) {
  return FirmwareFiles::FileOffsetOfRva(Image,
                                        FirmwareFiles::DirectoryAt(Image, FirmwareFiles::DirectoryBaseReloc)->Rva) +
         8;
}

const TeRefusal TeRefusals[] = {
    {"RelocationIntoTheHeader",
     [](const ExecutableImage &I, auto &B) { PutWord(B, FirstTeRelocationEntry(I), 0x3010); },
     "relocation at RVA 0x10 patches the headers"},
    {"RelocationIntoRelocationTable",
     [](const ExecutableImage &I, auto &B) {
       uint32_t Table = FirmwareFiles::DirectoryAt(I, FirmwareFiles::DirectoryBaseReloc)->Rva;
       PutWord(B, FirstTeRelocationEntry(I), static_cast<uint16_t>(0x3000 | (Table & 0xFFF)));
     },
     "patches the relocation table's own section"},
    {"SectionsOverlap",
     [](const ExecutableImage &I, auto &B) { PutDword(B, 40 + 40 + 12, I.Sections[0].VirtualAddress); },  // row 1's RVA
     "overlaps the headers or the section before it"},
    // A TE's section table follows its header: a section may not start on it (row 0 at
    // RVA StrippedSize, where the table's first byte lies).
    {"SectionOverTheSectionTable",
     [](const ExecutableImage &I, auto &B) {
       PutDword(B, 40 + 12, I.StrippedSize);
       PutDword(B, 40 + 20, I.StrippedSize);
     },
     "overlaps the headers or the section before it"},
    {"StrippedSizeBelowItsHeader", [](const ExecutableImage &, auto &B) { PutWord(B, 6, 0x20); },
     "TE stripped size 0x20 is smaller than its header"},
    // Raw data at 0x148 would be TE file offset 0 (0x148 + 40 - 0x170): the TE header
    // itself, which replaced the PE32's headers there.
    {"SectionRawDataInTheStrippedHeaders",
     [](const ExecutableImage &I, auto &B) { PutDword(B, 40 + 20, I.StrippedSize - 40); },
     "section .text raw data 0x148+"},  // ... runs past the end of the file
    // The TE header's debug directory (at 0x20) held to the file as a PE32's is.
    {"DebugDirectoryOutsideFile",
     [](const ExecutableImage &, auto &B) {
       PutDword(B, 0x20, 0x10000);
       PutDword(B, 0x24, 0x1C);
     },
     "debug directory 0x10000+0x1C lies outside the file"},
};

class TeImageRefusal : public ::testing::TestWithParam<TeRefusal> {};

TEST_P(TeImageRefusal, NamesTheBrokenRule) {
  FirmwareFiles::Result<ExecutableImage> Original = FirmwareFiles::ReadImageFile(PADARM_TE_PATH);
  ASSERT_TRUE(Original) << Original.Error.Message;
  ASSERT_EQ(Original->Format, FirmwareFiles::ImageFormat::Te);
  ASSERT_EQ(FirmwareFiles::ExecuteInPlaceProblems(*Original), std::vector<std::string>{});
  ExpectOracleFacts(*Original);
  std::vector<uint8_t> Bytes = Original->Bytes;
  GetParam().Doctor(*Original, Bytes);
  FirmwareFiles::Result<ExecutableImage> Doctored = FirmwareFiles::ReadExecuteInPlaceImage(Bytes);
  ASSERT_FALSE(Doctored);
  EXPECT_NE(Doctored.Error.Message.find(GetParam().Expected), std::string::npos) << Doctored.Error.Message;
  EXPECT_NE(OracleProblem(Bytes), "") << "the independent reading takes what the product refuses";
}

// Shares the prefix Doctored with the PE32 suite; the fixture name keeps the two apart, so rows
// may reuse names such as SectionsOverlap.
INSTANTIATE_TEST_SUITE_P(Doctored, TeImageRefusal, ::testing::ValuesIn(TeRefusals),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
