// What a read image must be to run in place from flash, or to be placed there by a flash
// layout tool. Both uses share each rule and its message.
#include "ExecutableImage.h"

namespace FirmwareFiles {

namespace {

constexpr uint16_t FileRelocsStripped = 0x0001;
constexpr uint16_t FileExecutableImage = 0x0002;
constexpr uint16_t File32BitMachine = 0x0100;
constexpr uint16_t FileDll = 0x2000;

std::string MachineProblem(const ExecutableImage &Image) {
  if (Image.Machine == MachineIa32) return {};
  return "machine " + Hex(Image.Machine) + " is not IA32 (0x14C)";
}

std::string SubsystemProblem(const ExecutableImage &Image) {
  if (Image.Subsystem == SubsystemBootServiceDriver) return {};
  return "subsystem " + std::to_string(Image.Subsystem) + " is not an EFI boot-service driver (11)";
}

std::string AlignmentProblem(const ExecutableImage &Pe32) {
  if (Pe32.SectionAlignment == Pe32.FileAlignment) return {};
  return "section alignment " + Hex(Pe32.SectionAlignment) + " differs from file alignment " + Hex(Pe32.FileAlignment) +
         ": the file is not its memory image";
}

std::string StrippedProblem(const ExecutableImage &Pe32) {
  if ((Pe32.Characteristics & FileRelocsStripped) == 0) return {};
  return "characteristics " + Hex(Pe32.Characteristics) + " mark the relocations stripped";
}

// Nothing copies a section to its RVA or clears what its raw data does not cover.
std::string SectionMovedProblem(const ImageSection &Section) {
  if (Section.VirtualAddress == Section.PointerToRawData) return {};
  return "section " + Section.Name + " at RVA " + Hex(Section.VirtualAddress) + " lies at file offset " +
         Hex(Section.PointerToRawData) + ": it would have to be moved";
}

std::string ZeroFillProblem(const ImageSection &Section) {
  if (Section.VirtualSize <= Section.SizeOfRawData) return {};
  return "section " + Section.Name + " needs " + Hex(Section.VirtualSize - Section.SizeOfRawData) +
         " bytes of zero fill (virtual size " + Hex(Section.VirtualSize) + ", raw size " + Hex(Section.SizeOfRawData) +
         ")";
}

bool HasHighLow(const ExecutableImage &Image) {
  for (const ImageRelocation &Entry : Image.Relocations) {
    if (Entry.Type == RelocationHighLow) return true;
  }
  return false;
}

std::string NoRelocationsProblem(const ExecutableImage &Image) {
  if (HasHighLow(Image)) return {};
  return "image has no base relocations: it cannot be rebased to where it lies";
}

std::string TypeProblem(const ImageRelocation &Entry) {
  if (Entry.Type == RelocationAbsolute || Entry.Type == RelocationHighLow) return {};
  return "relocation at RVA " + Hex(Entry.Rva) + " has type " + std::to_string(Entry.Type) + ", not HIGHLOW";
}

// Why a HIGHLOW patch of the dword at Rva is not the image's to make. Any rebase refuses a
// patch of the headers up to the end of the section table (it would rewrite the layout
// the image is read by, and a TE keeps its section table), of the relocation table (the
// image would read back with other relocations) or outside the file. An image that runs
// in place must also have it land in its own code or data: past all its headers, inside
// one section, and not the one holding the relocation table.
std::string PatchProblem(const ExecutableImage &Image, uint32_t Rva, bool RunsInPlace) {
  std::string Where = "relocation at RVA " + Hex(Rva);
  uint64_t Headers = RunsInPlace ? HeaderEnd(Image) : SectionTableEnd(Image);
  if (Rva < Headers) return Where + " patches the headers";
  const ImageSection *Section = SectionAt(Image, Rva);
  if (RunsInPlace) {
    if (Section == nullptr) {
      return Where + (Rva >= ImageEnd(Image) ? " patches past the size of image " + Hex(ImageEnd(Image))
                                             : " patches bytes outside every section");
    }
    if (uint64_t{Rva} + 4 > Section->VirtualAddress + SectionSpan(*Section))
      return Where + " patches past the end of section " + Section->Name;
  }
  if (!Fits(Image.Bytes.size(), FileOffsetOfRva(Image, Rva), 4)) return Where + " patches outside the file";
  const ImageDirectory *Table = DirectoryAt(Image, DirectoryBaseReloc);
  if (Table == nullptr || Table->Size == 0) return {};
  if (RunsInPlace) {
    if (SectionAt(Image, Table->Rva) == Section) {
      return Where + " patches the relocation table's own section " + Section->Name;
    }
  } else if (uint64_t{Rva} + 4 > Table->Rva && Rva < uint64_t{Table->Rva} + Table->Size) {
    return Where + " patches the base relocation table";
  }
  return {};
}

}  // namespace

std::string RelocationProblem(const ExecutableImage &Image) {
  for (const ImageRelocation &Entry : Image.Relocations) {
    if (std::string Problem = TypeProblem(Entry); !Problem.empty()) return Problem;
    if (Entry.Type != RelocationHighLow) continue;
    if (std::string Problem = PatchProblem(Image, Entry.Rva, false); !Problem.empty()) return Problem;
  }
  return {};
}

std::string PlacementProblem(const ExecutableImage &Pe32) {
  if (Pe32.Format != ImageFormat::Pe32) return "the image is not a PE32";
  for (const std::string &Problem : {MachineProblem(Pe32), SubsystemProblem(Pe32), AlignmentProblem(Pe32)}) {
    if (!Problem.empty()) return Problem;
  }
  for (const ImageSection &Section : Pe32.Sections) {
    for (const std::string &Problem : {SectionMovedProblem(Section), ZeroFillProblem(Section)}) {
      if (!Problem.empty()) return Problem;
    }
  }
  for (const std::string &Problem : {StrippedProblem(Pe32), RelocationProblem(Pe32), NoRelocationsProblem(Pe32)}) {
    if (!Problem.empty()) return Problem;
  }
  return {};
}

std::vector<std::string> ExecuteInPlaceProblems(const ExecutableImage &Image) {
  std::vector<std::string> Problems;
  auto Refuse = [&Problems](std::string Line) {
    if (!Line.empty()) Problems.push_back(std::move(Line));
  };
  Refuse(MachineProblem(Image));
  Refuse(SubsystemProblem(Image));
  // The PE32 header facts; a TE header keeps none of them.
  if (Image.Format == ImageFormat::Pe32) {
    if (Image.Magic != MagicPe32) Refuse("optional header magic " + Hex(Image.Magic) + " is not PE32 (0x10B)");
    constexpr uint16_t Required = FileExecutableImage | File32BitMachine | FileDll;
    if ((Image.Characteristics & Required) != Required) {
      Refuse("characteristics " + Hex(Image.Characteristics) + " lack EXECUTABLE_IMAGE, 32BIT_MACHINE or DLL");
    }
    Refuse(StrippedProblem(Image));
    Refuse(AlignmentProblem(Image));
    if (Image.SizeOfImage > Image.Bytes.size()) {
      Refuse("size of image " + Hex(Image.SizeOfImage) + " exceeds the file (" + Hex(Image.Bytes.size()) +
             " bytes): it needs zero fill");
    }
  }
  for (const ImageSection &Section : Image.Sections) {
    Refuse(SectionMovedProblem(Section));
    Refuse(ZeroFillProblem(Section));
  }
  if (const ImageDirectory *Import = DirectoryAt(Image, DirectoryImport); Import && Import->Size != 0) {
    Refuse("image has an import directory: nothing resolves imports before it runs");
  }
  if (const ImageDirectory *Export = DirectoryAt(Image, DirectoryExport); Export && Export->Size != 0) {
    Refuse("image has an export directory");
  }
  if (const ImageDirectory *Tls = DirectoryAt(Image, DirectoryTls); Tls && Tls->Size != 0) {
    Refuse("image has a TLS directory");
  }
  for (const ImageRelocation &Entry : Image.Relocations) {
    Refuse(TypeProblem(Entry));
    if (Entry.Type == RelocationHighLow) Refuse(PatchProblem(Image, Entry.Rva, true));
  }
  Refuse(NoRelocationsProblem(Image));
  const ImageSection *Entry = SectionAt(Image, Image.EntryPointRva);
  if (Entry == nullptr || !IsExecutable(*Entry)) {
    Refuse("entry point RVA " + Hex(Image.EntryPointRva) + " is not inside an executable section");
  }
  return Problems;
}

Result<ExecutableImage> ReadExecuteInPlaceImage(ByteSpan Bytes) {
  Result<ExecutableImage> Image = ReadImage(Bytes);
  if (!Image) return Image;
  std::vector<std::string> Problems = ExecuteInPlaceProblems(*Image);
  if (!Problems.empty()) return Error{ErrorKind::CannotRunInPlace, Problems.front()};
  return Image;
}

Common::Status CheckLoosePe32(const ExecutableImage &Pe32) {
  if (std::string Problem = MachineProblem(Pe32); !Problem.empty()) return Error{ErrorKind::NotPe32, Problem};
  if (std::string Problem = SubsystemProblem(Pe32); !Problem.empty()) return Error{ErrorKind::WrongSubsystem, Problem};
  std::vector<std::string> Problems = ExecuteInPlaceProblems(Pe32);
  if (!Problems.empty()) return Error{ErrorKind::CannotRunInPlace, Problems.front()};
  return {};
}

}  // namespace FirmwareFiles
