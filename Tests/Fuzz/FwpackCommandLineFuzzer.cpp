// Fuzz target for fwpack's command line: names, GUIDs, bases, sizes and images, run through
// the tool's whole run in this process. The input is one argument a line; the bytes after
// the first NUL, if any, are an image file of its own. In the arguments @STRAP and @PAD
// stand for the built StrapReader and PadArm images, @GIVEN for that file. The output
// directory is fixed (an option that would name another is dropped), inside a fresh
// folder that holds only it and the inputs' folder. Whatever the arguments, fwpack must:
//   - write nothing outside its output directory, and leave no temporary or backup there;
//   - exit success, or refuse the command line, an input, an image or the volume (1 is a
//     fault of its own: a file it made did not read back; 16 a write that failed);
//   - on success leave a volume the volume reader takes, and on failure an empty directory;
//   - on success with --token NAME=N, have patched every image in the volume: each carries
//     a store token record with the numbers asked for (read here by the record's layout),
//     but PadArm's board identifier, which PadArm does not use and fwpack leaves alone.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Check.h"
#include "ExecutableImage.h"
#include "Ffs.h"
#include "FwVol.h"
#include "Fwpack.h"
#include "ParseNumber.h"
#include "ReadFile.h"
#include "Volume.h"

namespace {

using Fuzz::Require;
namespace fs = std::filesystem;

constexpr size_t MaxArguments = 16;
constexpr size_t MaxArgumentLength = 256;

// The options an input may give: everything but the output directory and help.
bool Allowed(const std::string &Argument) {
  if (Argument.empty() || Argument[0] != '-') return true;
  for (const char *Option : {"--base", "--size", "--pe32", "--file-guid", "--depex-ppi", "--token"}) {
    std::string Name = Option;
    if (Argument == Name || Argument.rfind(Name + "=", 0) == 0) return true;
  }
  return false;
}

void ReplaceAll(std::string &Text, const std::string &From, const std::string &To) {
  for (size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size())) {
    Text.replace(At, From.size(), To);
  }
}

// The numbers the arguments ask for, by record offset (board id 8, PCIe base 12, segment
// table 16), as fwpack takes them on success: NAME=N after --token or in --token=NAME=N.
std::vector<std::pair<size_t, uint64_t>> AskedNumbers(const std::vector<std::string> &Arguments) {
  const std::pair<const char *, size_t> Offsets[] = {{"board-id=", 8}, {"pcie-base=", 12}, {"segment-table=", 16}};
  std::vector<std::pair<size_t, uint64_t>> Asked;
  for (size_t I = 0; I < Arguments.size(); ++I) {
    std::string Value;
    if (Arguments[I] == "--token" && I + 1 < Arguments.size()) {
      Value = Arguments[I + 1];
    } else if (Arguments[I].rfind("--token=", 0) == 0) {
      Value = Arguments[I].substr(8);
    }
    for (const auto &[Name, Offset] : Offsets) {
      std::optional<uint64_t> Number = Value.rfind(Name, 0) == 0
                                           ? Common::ParseNumber(Value.substr(std::string(Name).size()), UINT64_MAX)
                                           : std::nullopt;
      if (Number) Asked.push_back({Offset, *Number});
    }
  }
  return Asked;
}

std::set<std::string> Names(const fs::path &Folder) {
  std::set<std::string> Found;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Folder))
    Found.insert(Entry.path().filename().string());
  return Found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Input(reinterpret_cast<const char *>(Data), Size);
  size_t Nul = Input.find('\0');
  std::string Lines = Input.substr(0, Nul);
  std::string Given = Nul == std::string::npos ? std::string() : Input.substr(Nul + 1);

  char Template[] = "/tmp/fwpack-fuzz-XXXXXX";
  Require(::mkdtemp(Template) != nullptr, "no scratch folder");
  fs::path Root = Template, In = Root / "in", Out = Root / "out";
  fs::create_directory(In);
  fs::create_directory(Out);
  std::ofstream(In / "Given.efi", std::ios::binary) << Given;

  std::vector<std::string> Arguments = {"fwpack", "-o", Out.string()};
  std::istringstream Stream(Lines);
  for (std::string Line; std::getline(Stream, Line) && Arguments.size() < 3 + MaxArguments;) {
    if (Line.size() > MaxArgumentLength || !Allowed(Line)) continue;
    ReplaceAll(Line, "@STRAP", STRAPREADER_IMAGE_PATH);
    ReplaceAll(Line, "@PAD", PADARM_IMAGE_PATH);
    ReplaceAll(Line, "@GIVEN", (In / "Given.efi").string());
    Arguments.push_back(Line);
  }
  std::vector<char *> Argv;
  for (std::string &Argument : Arguments) Argv.push_back(Argument.data());
  Argv.push_back(nullptr);

  std::ostringstream Discarded;
  std::streambuf *Cout = std::cout.rdbuf(Discarded.rdbuf());
  std::streambuf *Cerr = std::cerr.rdbuf(Discarded.rdbuf());
  int Status = Tools::FwpackMain(static_cast<int>(Arguments.size()), Argv.data());
  std::cout.rdbuf(Cout);
  std::cerr.rdbuf(Cerr);

  Require(Names(Root) == std::set<std::string>{"in", "out"}, "fwpack wrote beside its output directory");
  Require(Names(In) == std::set<std::string>{"Given.efi"}, "fwpack wrote into the inputs' folder");
  // Success, usage, unreadable, not PE32, wrong subsystem, cannot run in place, cannot
  // package: the statuses as the documented exit table numbers them (never 1, its own fault).
  const std::set<int> Allowed = {0, 2, 3, 5, 6, 7, 15};
  const bool Expected = Allowed.count(Status) != 0;
  Require(Expected, "fwpack exited " + std::to_string(Status) + ": " + Discarded.str());
  for (const fs::directory_entry &Entry : fs::directory_iterator(Out)) {
    Require(fs::is_regular_file(fs::symlink_status(Entry.path())),
            "fwpack left something other than a file: " + Entry.path().string());
    std::string Name = Entry.path().filename().string();
    // The writer's temporaries, backups and journals all start so.
    Require(Name.rfind(".output", 0) != 0, "fwpack left a temporary, backup or journal: " + Name);
  }
  if (Status == 0) {
    Common::Result<std::vector<uint8_t>> Read =
        Common::ReadFile((Out / "PeiModules.fv").string(), Common::ImageFileLimit);
    Require(bool(Read), "no volume after success: " + Read.Error.Message);
    const std::vector<uint8_t> &Volume = *Read;
    // Only the 4 GiB check depends on the base, and the volume lies below 4 GiB anyway.
    FirmwareFiles::Result<FirmwareFiles::ParsedVolume> Parsed = Foundation::WalkVolume(Volume, 0);
    Require(bool(Parsed), "the volume written does not read back: " + Parsed.Error.Message);
    std::vector<std::pair<size_t, uint64_t>> Asked = AskedNumbers(Arguments);
    if (!Asked.empty()) {
      // The walk above took base 0: the images are read from their sections, not placed.
      for (const FirmwareFiles::ParsedFile &File : Parsed->Files) {
        std::string Name;  // the module's, from its user-interface section
        for (const FirmwareFiles::ParsedSection &Section : File.Sections) {
          if (Section.Type == FirmwareFiles::SectionUserInterface) Name = FirmwareFiles::AsciiOfUtf16(Section.Body);
        }
        for (const FirmwareFiles::ParsedSection &Section : File.Sections) {
          if (Section.Type != FirmwareFiles::SectionTe && Section.Type != FirmwareFiles::SectionPe32) continue;
          FirmwareFiles::Result<FirmwareFiles::ExecutableImage> Image = FirmwareFiles::ReadImage(Section.Body);
          Require(bool(Image), "an image in the volume does not read back: " + Image.Error.Message);
          std::vector<FirmwareFiles::TokenRecord> Records = FirmwareFiles::FindTokenRecords(*Image);
          Require(Records.size() == 1, "a patched image holds " + std::to_string(Records.size()) + " token records");
          for (const auto &[Offset, Number] : Asked) {
            if (Name == "PadArm" && Offset == 8) continue;
            uint64_t Carried = Common::GetLittle(Image->Bytes, Records[0].FileOffset + Offset, 4);
            Require(Carried == Number, "an image carries " + std::to_string(Carried) + " where " +
                                           std::to_string(Number) + " was asked for");
          }
        }
      }
    }
  } else {
    Require(fs::is_empty(Out), "fwpack refused the input but wrote files");
  }
  fs::remove_all(Root);
  return 0;
}
