// The delivered files held to the conventions of the platform build that takes them: the
// descriptions name files that lie beside them, in a form its TE rule can convert; the
// firmware files are as a file generator writes them; the token table says the firmware's
// rule. The facts are stated here as literals.
#include <gtest/gtest.h>

#include <sstream>

#include "BuiltPeims.h"
#include "FwVol.h"
#include "PackagedFiles.h"
#include "Volume.h"

namespace {

using namespace PackagingTests;

std::string Text(const std::filesystem::path &Path) {
  ByteVector Bytes = ReadFileBytes(Path);
  return std::string(Bytes.begin(), Bytes.end());
}

uint32_t Little(const ByteVector &Bytes, size_t Offset, int Size) {
  uint32_t Value = 0;
  for (int I = Size - 1; I >= 0; --I) Value = Value << 8 | Bytes.at(Offset + I);
  return Value;
}

// The entries of a description's [Binaries.IA32] section, as written.
std::vector<std::string> BinaryEntries(const std::string &Inf) {
  std::vector<std::string> Entries;
  std::istringstream Lines(Inf);
  bool Inside = false;
  for (std::string Line; std::getline(Lines, Line);) {
    std::string Trimmed = Line.substr(std::min(Line.find_first_not_of(' '), Line.size()));
    if (!Trimmed.empty() && Trimmed[0] == '[') {
      Inside = Trimmed == "[Binaries.IA32]";
    } else if (Inside && !Trimmed.empty() && Trimmed[0] != '#') {
      Entries.push_back(Trimmed);
    }
  }
  return Entries;
}

TEST(DeliveredFiles, EachDescriptionNamesDeliveredFilesAndAPe32ForItsTeRule) {
  for (const ExpectedPeim &Peim : BuiltPeims) {
    std::string Name = Peim.Name;
    SCOPED_TRACE(Name);
    std::string Inf = Text(FirmwareFile(Name + ".inf"));
    // The rule's TE leaf takes the .efi and converts it; a TE file would stop the build.
    EXPECT_EQ(BinaryEntries(Inf), (std::vector<std::string>{"PE32|" + Name + ".efi", "PEI_DEPEX|" + Name + ".depex"}));
    EXPECT_NE(Inf.find("#        TE        TE Align = 32      |.efi\n"), std::string::npos) << Inf;
    EXPECT_NE(Inf.find("INF RuleOverride = BINARY <path>/" + Name + ".inf"), std::string::npos) << Inf;
    EXPECT_EQ(Inf.find(".ffs"), std::string::npos) << "a finished file cannot be named in a flash description";
    for (const std::string &Entry : BinaryEntries(Inf)) {
      EXPECT_TRUE(std::filesystem::is_regular_file(FirmwareFile(Entry.substr(Entry.find('|') + 1)))) << Entry;
    }
    // A PE32 image for IA32: "MZ", the PE signature where e_lfanew points, machine 0x014C.
    ByteVector Image = ReadFileBytes(FirmwareFile(Name + ".efi"));
    ASSERT_GE(Image.size(), 0x40u);
    EXPECT_EQ(Image[0], 'M');
    EXPECT_EQ(Image[1], 'Z');
    uint32_t Pe = Little(Image, 0x3C, 4);
    EXPECT_EQ(Little(Image, Pe, 4), 0x00004550u);  // "PE\0\0"
    EXPECT_EQ(Little(Image, Pe + 4, 2), 0x014Cu);
    EXPECT_EQ(ReadFileBytes(FirmwareFile(Name + ".depex")).size(), 18u);
  }
}

TEST(DeliveredFiles, EachFirmwareFileIsAsAFileGeneratorWritesIt) {
  for (const ExpectedPeim &Peim : BuiltPeims) {
    SCOPED_TRACE(Peim.Name);
    ByteVector File = ReadFileBytes(FirmwareFile(std::string(Peim.Name) + ".ffs"));
    ASSERT_GT(File.size(), 24u);
    EXPECT_EQ(Little(File, 0x14, 3), File.size());  // Size, header included
    EXPECT_EQ(File[0x12], 0x06);                    // PEIM
    EXPECT_EQ(File[0x17], 0x07);                    // header construction, header valid, data valid, as set bits
    EXPECT_EQ(File[0x13] & 0x38, 0x10);             // data alignment code 2: 128 bytes
    EXPECT_EQ(File[0x13] & 0x40, 0x40);             // with a data checksum
    uint8_t HeaderSum = 0;
    for (size_t I = 0; I < 24; ++I) HeaderSum += I == 0x11 || I == 0x17 ? 0 : File[I];
    EXPECT_EQ(HeaderSum, 0);
    uint8_t DataSum = File[0x11];
    for (size_t I = 24; I < File.size(); ++I) DataSum += File[I];
    EXPECT_EQ(DataSum, 0);
    // Sections from the data on, each on 4 bytes: {UINT24 size, type}. Wherever a volume
    // tool puts the data on its 128 bytes, the TE image's virtual base (header + 40 -
    // StrippedSize) lies on the images' 32-byte section alignment.
    std::vector<uint8_t> Types;
    for (size_t Section = 24; Section + 4 <= File.size();) {
      uint32_t Size = Little(File, Section, 3);
      ASSERT_GE(Size, 4u);
      Types.push_back(File[Section + 3]);
      if (File[Section + 3] == 0x12) {
        size_t VirtualBase = Section + 4 + 40 - Little(File, Section + 4 + 6, 2);
        EXPECT_EQ((VirtualBase - 24) % 32, 0u);
      }
      Section += (Size + 3) & ~3u;
    }
    // PEI_DEPEX, RAW padding, TE, USER_INTERFACE, VERSION.
    EXPECT_EQ(Types, (std::vector<uint8_t>{0x1B, 0x19, 0x12, 0x15, 0x14}));
  }
}

// The volume builder takes the files as a file generator writes them and inverts State
// for its erase polarity, as the platform's volume tool does: the two delivered files
// make the delivered volume, byte for byte. A file that already carries the inverted
// State reads 0x07 there, and the Foundation's search ends at it.
TEST(DeliveredFiles, TheFirmwareFilesWrappedInOrderAreTheDeliveredVolume) {
  std::vector<ByteVector> Files;
  for (const ExpectedPeim &Peim : BuiltPeims)
    Files.push_back(ReadFileBytes(FirmwareFile(std::string(Peim.Name) + ".ffs")));
  FirmwareFiles::Result<ByteVector> Wrapped = FirmwareFiles::WrapFiles(Files, {});
  ASSERT_TRUE(Wrapped) << Wrapped.Error.Message;
  EXPECT_EQ(*Wrapped, ReadFileBytes(FirmwareFile("PeiModules.fv")));
  EXPECT_EQ(Wrapped->at(0x68 + 0x17), 0xF8);

  Files[0][0x17] = 0xF8;
  Wrapped = FirmwareFiles::WrapFiles(Files, {});
  ASSERT_TRUE(Wrapped) << Wrapped.Error.Message;
  EXPECT_EQ(Wrapped->at(0x68 + 0x17), 0x07);
  FirmwareFiles::Result<FirmwareFiles::ParsedVolume> Parsed = Foundation::WalkVolume(*Wrapped, BuiltVolumeBase);
  ASSERT_TRUE(Parsed) << Parsed.Error.Message;
  ASSERT_TRUE(Parsed->SearchEnded);
  EXPECT_EQ(Parsed->SearchEnded->Offset, 0x68u);
  EXPECT_EQ(Parsed->Files.size(), 1u);  // the pad file before it
}

// The firmware's rule for the configuration base: a platform table (token 0x06) that is
// present gives entry 0's base, and only a base of 0 there (0 itself, a Length too short
// for entry 0, a base above 4 GiB) sends it to token 0x05; no table (a null pointer or
// Length 0) gives the default table's 0x80000000, and token 0x05 is never read.
TEST(DeliveredFiles, TheTokenTableStatesTheFirmwaresRule) {
  for (const ExpectedPeim &Peim : BuiltPeims) {
    SCOPED_TRACE(Peim.Name);
    std::string Inf = Text(FirmwareFile(std::string(Peim.Name) + ".inf"));
    for (const char *Words : {"#   0x06   VOID*   GetPtr      read        the platform segment table; entry 0 holds "
                              "the configuration base.\n",
                              "A null pointer or a table of Length 0 is no table: the default\n",
                              "table's base 0x80000000 is used and token 0x05 is never read\n",
                              "#   0x05   UINT64  Get64       read        PCI Express configuration base (its low 32 "
                              "bits), read only when\n",
                              "the token 0x06 table is present and its entry 0 gives base 0\n",
                              "(0 itself, a Length too short to hold entry 0, or above 4 GiB)\n"}) {
      EXPECT_NE(Inf.find(Words), std::string::npos) << Words << "\n" << Inf;
    }
    EXPECT_EQ(Inf.find("when there is no table"), std::string::npos);
  }
}

}  // namespace
