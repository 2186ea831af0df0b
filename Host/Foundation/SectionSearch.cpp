// The Foundation's section search through a file: sections in file order, and those of a
// GUID-defined section that needs no processing in its place.
#include "FwVol.h"

#include "Ffs.h"

namespace Foundation {

using namespace FirmwareFiles;

namespace {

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
    if (Depth >= VolumeNestingLimit) {
      return Error{ErrorKind::BadVolume, File.Label + ": " + Where + ": GUID-defined sections nested deeper than " +
                                             std::to_string(VolumeNestingLimit)};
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

std::optional<ParsedSection> VolumeSectionOf(const ParsedFile &File) {
  Result<FoundSections> Found = SectionsAsFound(File);
  if (!Found) return std::nullopt;
  for (const ParsedSection &Section : Found->Sections) {
    if (Section.Type == SectionVolumeImage) return Section;
  }
  return std::nullopt;
}

}  // namespace Foundation
