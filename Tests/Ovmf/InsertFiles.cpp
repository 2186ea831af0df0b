#include "InsertFiles.h"

#include <algorithm>

#include "FwVol.h"

namespace Ovmf {

using namespace FirmwareFiles;

namespace {

// The images of a moved file rebased to where they now lie, Shift bytes on; its data
// checksum set again if it has one.
std::string MoveFile(const ParsedFile &File, uint64_t Base, uint64_t Shift, ByteVector &Volume) {
  for (const ParsedSection &Section : File.Sections) {
    if (Section.Type != SectionPe32 && Section.Type != SectionTe) continue;
    Result<ExecutableImage> Image = ReadImage(Section.Body);
    if (!Image) return File.Label + ": " + Image.Error.Message;
    uint64_t NewAddress = Base + Section.Offset + Section.HeaderSize + Shift;
    Result<ExecutableImage> Moved = RebaseImage(*Image, VirtualBaseAt(*Image, NewAddress));
    if (!Moved) return File.Label + ": " + Moved.Error.Message;
    std::copy(Moved->Bytes.begin(), Moved->Bytes.end(), Volume.begin() + (NewAddress - Base));
  }
  if ((File.Attributes & FileAttributeChecksum) != 0) {
    uint64_t Start = File.Offset + Shift;
    ByteSpan Data = ByteSpan(Volume).subspan(Start + File.HeaderSize, File.Size - File.HeaderSize);
    Volume[Start + FileDataChecksumOffset] = static_cast<uint8_t>(-Sum8(Data));
  }
  return "";
}

}  // namespace

Result<InsertedFiles> InsertPeimFiles(ByteSpan Original, uint64_t Base, const Guid &Before,
                                      const std::vector<PeimModule> &Modules) {
  Result<ParsedVolume> Parsed = Foundation::WalkVolume(Original, Base);
  if (!Parsed) return Parsed.Error;
  auto Target = std::find_if(Parsed->Files.begin(), Parsed->Files.end(),
                             [&Before](const ParsedFile &File) { return File.Name == Before; });
  if (Target == Parsed->Files.end()) return Error{ErrorKind::CannotPackage, "volume: no file " + FormatGuid(Before)};
  uint64_t Start = Parsed->HeaderLength;
  for (auto File = Parsed->Files.begin(); File != Target; ++File) {
    if (File->Type != FileTypePad) Start = AlignUp(File->Offset + File->Size, FilePlacement);
  }

  Result<std::vector<PreparedPeim>> Prepared = PrepareAll(Modules, Parsed->Files);
  if (!Prepared) return Prepared.Error;
  for (const PreparedPeim &Peim : *Prepared) {
    if (Peim.DataAlignment > Parsed->Alignment) {
      return Error{ErrorKind::CannotPackage, Peim.Module->Name + " needs " + std::to_string(Peim.DataAlignment) +
                                                 "-byte alignment, more than the volume's " +
                                                 std::to_string(Parsed->Alignment)};
    }
  }

  ByteVector Volume(Original.begin(), Original.begin() + Start);
  uint64_t End = Start;
  Result<std::vector<PlacedPeim>> Placed = PlaceFiles(*Prepared, Base, End, Volume);
  if (!Placed) return Placed.Error;
  // Whole alignment steps, and a gap that is either nothing or room for a pad file.
  uint64_t Shift = AlignUp(End - Start, Parsed->Alignment);
  while (Start + Shift != End && Start + Shift - End < FileHeaderSize) Shift += Parsed->Alignment;
  uint64_t MovedLength = Parsed->FreeSpaceOffset - Start;
  if (Start + Shift + MovedLength > Parsed->Length) {
    return Error{ErrorKind::CannotPackage, "volume: the new files need " + Hex(Shift) + " bytes, " +
                                               Hex(Parsed->Length - Parsed->FreeSpaceOffset) + " are free"};
  }
  Volume.resize(Parsed->Length, Parsed->EraseValue);
  if (Start + Shift != End) {
    PutFile(Volume, End, BuildPadFile(static_cast<uint32_t>(Start + Shift - End)), Parsed->EraseValue);
  }
  std::copy(Original.begin() + Start, Original.begin() + Parsed->FreeSpaceOffset, Volume.begin() + Start + Shift);
  for (const ParsedFile &File : Parsed->Files) {
    if (File.Offset < Start) continue;
    if (std::string Problem = MoveFile(File, Base, Shift, Volume); !Problem.empty())
      return Error{ErrorKind::CannotPackage, Problem};
  }
  InsertedFiles Inserted{std::move(Volume), {}, Shift};
  for (size_t I = 0; I < Placed->size(); ++I) Inserted.Files.push_back({Modules[I].Name, std::move((*Placed)[I])});
  return Inserted;
}

}  // namespace Ovmf
