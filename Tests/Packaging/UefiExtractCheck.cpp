#include "UefiExtractCheck.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ProcessRunner.h"

namespace PackagingTests {

namespace {

namespace fs = std::filesystem;

// The one note UEFIExtract gives for a volume without a reset vector.
const std::string NoTopFileNote = "parse: not a single Volume Top File is found, the image may be corrupted";
const std::string StoreDependency = "PUSH 06E81C58-4AD7-44BC-8390-F10265F72480 END";
// Images are linked with 32-byte section alignment.
constexpr uint64_t SectionAlignment = 32;
// The data alignments that attribute bits 5:3 encode: the independent copy of the
// format table, for the check UEFIExtract does not make.
constexpr uint64_t DataAlignments[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};

std::string ReadText(const fs::path &Path) {
  std::ifstream File(Path);
  std::ostringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

unsigned LeadingNumber(const std::string &Name) {
  return static_cast<unsigned>(std::strtoul(Name.c_str(), nullptr, 10));
}

ReportedElement ReadElement(const fs::path &Directory) {
  ReportedElement Element{Directory.filename().string(), ReadText(Directory / "info.txt"), {}};
  std::vector<fs::path> Children;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Directory)) {
    if (Entry.is_directory()) Children.push_back(Entry.path());
  }
  // Directory iteration has no defined order, and as text "10 x" would sort before "2 x".
  // CheckPeim compares section kinds in sequence, so children must be in numeric order.
  std::sort(Children.begin(), Children.end(), [](const fs::path &A, const fs::path &B) {
    return LeadingNumber(A.filename().string()) < LeadingNumber(B.filename().string());
  });
  for (const fs::path &Child : Children) Element.Children.push_back(ReadElement(Child));
  return Element;
}

// ", valid" is 7 characters, and something must come before it. "5Ah, valid" passes; a value
// ending in ", invalid" does not, nor does the empty one of an absent field.
bool IsValid(const std::string &Value) { return Value.size() > 7 && Value.substr(Value.size() - 7) == ", valid"; }

// The lines after "Parsed expression:", joined by spaces.
std::string ParsedExpression(const std::string &Info) {
  size_t At = Info.find("Parsed expression:\n");
  if (At == std::string::npos) return "(none parsed)";
  // 19 is the length of the marker with its newline. Lines are taken up to the first blank one, so
  // "PUSH X" and "END" become "PUSH X END", the form StoreDependency has.
  std::istringstream Lines(Info.substr(At + 19));
  std::string Text, Line;
  while (std::getline(Lines, Line) && !Line.empty()) Text += (Text.empty() ? "" : " ") + Line;
  return Text;
}

std::string Hex(uint64_t Value) {
  std::ostringstream Text;
  Text << "0x" << std::uppercase << std::hex << Value;
  return Text.str();
}

// Looks only at the volume's direct children and returns the first match. The pointer goes into
// Report, so it must not outlive it.
const ReportedElement *FindFile(const UefiExtractReport &Report, const std::string &Key, const std::string &Value) {
  for (const ReportedElement &File : Report.Volume.Children) {
    if (InfoField(File.Info, "Type") == "File" && InfoField(File.Info, Key) == Value) return &File;
  }
  return nullptr;
}

void CheckFileHeaders(const ReportedElement &File, std::vector<std::string> &Problems) {
  for (const char *Key : {"Header checksum", "Data checksum"}) {
    std::string Value = InfoField(File.Info, Key);
    if (!IsValid(Value)) Problems.push_back(File.Directory + ": " + Key + " " + Value);
  }
  // Base counts from the volume's start, so the offset is checked, not the address. A file at 68h
  // with an 18h-byte header has its data at 0x80; Attributes 10h gives index 2, 128 bytes, and
  // 0x80 % 128 is 0.
  uint64_t Data = InfoHex(File.Info, "Base") + InfoHex(File.Info, "Header size");
  uint64_t Alignment = DataAlignments[(InfoHex(File.Info, "Attributes") & 0x38) >> 3];
  if (Data % Alignment != 0) {
    Problems.push_back(File.Directory + ": data at " + Hex(Data) + " is off its " + std::to_string(Alignment) +
                       "-byte alignment");
  }
}

void CheckPeim(const ReportedElement &File, const ExpectedPeim &Peim, uint64_t VolumeBase,
               std::vector<std::string> &Problems) {
  std::string Name = std::string(Peim.Name) + ": ";
  if (InfoField(File.Info, "Subtype") != "PEI module") Problems.push_back(Name + "not a PEI module");
  if (InfoField(File.Info, "Text") != Peim.Name) Problems.push_back(Name + "named " + InfoField(File.Info, "Text"));
  std::vector<std::string> Kinds;
  const std::string ImageKind = Peim.Te ? "TE image" : "PE32 image";
  for (const ReportedElement &Section : File.Children) {
    std::string Kind = InfoField(Section.Info, "Subtype");
    // Raw sections stay out of the list, so they may lie between the expected ones.
    if (Kind != "Raw") Kinds.push_back(Kind);
    if (Kind == "PEI dependency" && ParsedExpression(Section.Info) != StoreDependency) {
      Problems.push_back(Name + "dependency " + ParsedExpression(Section.Info));
    } else if (Kind == "UI" && InfoField(Section.Info, "Text") != Peim.Name) {
      Problems.push_back(Name + "UI section text " + InfoField(Section.Info, "Text"));
    } else if (Kind == "Version" && InfoField(Section.Info, "Version string") != "1.0") {
      Problems.push_back(Name + "version string " + InfoField(Section.Info, "Version string"));
    } else if (Kind == ImageKind) {
      // The image starts after its section header: a section at 100h with a 4-byte header, in a
      // volume at 0xFFF00000, puts it at 0xFFF00104.
      uint64_t Where = VolumeBase + InfoHex(Section.Info, "Base") + InfoHex(Section.Info, "Header size");
      uint64_t Reported = InfoHex(Section.Info, Peim.Te ? "Adjusted image base" : "Image base");
      if (Reported != Where) {
        Problems.push_back(Name + "image base " + Hex(Reported) + " is not where it lies, " + Hex(Where));
      }
      // A TE's "Image base" is its virtual base (where RVA 0 would lie); a PE32's is the image.
      uint64_t VirtualBase = InfoHex(Section.Info, "Image base");
      // Section RVAs are multiples of 32, so the sections are aligned in memory just when the
      // virtual base is.
      if (VirtualBase % SectionAlignment != 0) {
        Problems.push_back(Name + "virtual base " + Hex(VirtualBase) + " is off the 32-byte section alignment");
      }
    }
  }
  const std::vector<std::string> Expected = {"PEI dependency", ImageKind, "UI", "Version"};
  // Order and number count too: a missing, repeated or swapped section fails, as does a TE image
  // where a PE32 one is expected, which no branch above looks at.
  if (Kinds != Expected) {
    std::string Seen;
    for (const std::string &Kind : Kinds) Seen += (Seen.empty() ? "" : ", ") + Kind;
    Problems.push_back(Name + "sections " + Seen);
  }
}

}  // namespace

// Matches the key only at the start of a line, so "Type" does not pick up "Subtype: ", nor "Base"
// "Image base: ". The first matching line wins.
std::string InfoField(const std::string &Info, const std::string &Key) {
  std::istringstream Lines(Info);
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (Line.rfind(Key + ": ", 0) == 0) return Line.substr(Key.size() + 2);
  }
  return "";
}

uint64_t InfoHex(const std::string &Info, const std::string &Key) {
  return std::strtoull(InfoField(Info, Key).c_str(), nullptr, 16);  // stops at the "h"
}

UefiExtractReport RunUefiExtract(const ByteVector &Volume, const fs::path &Scratch) {
  // The file and dump names are fixed, so each run needs a scratch directory of its own.
  WriteFileBytes(Scratch / "volume.fv", Volume);
  ToolResult Run = RunProgram("UEFIExtract", {"volume.fv", "all"}, Scratch.string());
  UefiExtractReport Report;
  Report.ExitStatus = Run.ExitStatus;
  Report.Messages = Run.Out + Run.Err;
  fs::path Dump = Scratch / "volume.fv.dump";
  std::error_code Code;
  // With an error_code, a missing dump gives an empty loop, not an exception. Volume then stays
  // empty, and the check reports that there is no FFSv2 volume.
  for (const fs::directory_entry &Entry : fs::directory_iterator(Dump, Code)) {
    if (Entry.is_directory()) Report.Volume = ReadElement(Entry.path());
  }
  return Report;
}

std::vector<std::string> CheckUefiExtractReport(const UefiExtractReport &Report, uint64_t VolumeBase,
                                                const std::vector<ExpectedPeim> &Peims) {
  std::vector<std::string> Problems;
  if (Report.ExitStatus != 0) Problems.push_back("UEFIExtract exit status " + std::to_string(Report.ExitStatus));
  std::istringstream Lines(Report.Messages);
  for (std::string Line; std::getline(Lines, Line);) {
    // Every printed line counts as a problem except the one known note, which must match in full.
    if (Line != NoTopFileNote) Problems.push_back("UEFIExtract: " + Line);
  }
  if (InfoField(Report.Volume.Info, "Subtype") != "FFSv2") Problems.push_back("no FFSv2 volume in the dump");
  if (std::string Checksum = InfoField(Report.Volume.Info, "Checksum"); !IsValid(Checksum)) {
    Problems.push_back("volume header checksum " + Checksum);
  }
  for (const ReportedElement &File : Report.Volume.Children) {
    if (InfoField(File.Info, "Type") == "File") CheckFileHeaders(File, Problems);
  }
  for (const ExpectedPeim &Peim : Peims) {
    const ReportedElement *File = FindFile(Report, "File GUID", Peim.FileGuid);
    if (File == nullptr) {
      Problems.push_back(std::string(Peim.Name) + ": no file " + Peim.FileGuid);
      continue;
    }
    CheckPeim(*File, Peim, VolumeBase, Problems);
  }
  return Problems;
}

// All bits set stands for no such file; a caller comparing offsets sees it as the largest one.
uint64_t ReportedFileOffset(const UefiExtractReport &Report, const std::string &Name) {
  const ReportedElement *File = FindFile(Report, "Text", Name);
  return File ? InfoHex(File->Info, "Base") : ~uint64_t{0};
}

}  // namespace PackagingTests
