// The files fwpack is about to write, read back by the readers a platform's tools and the
// simulator apply, before any of them replaces what is in the output directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ExecutableImage.h"
#include "OutputFiles.h"

namespace Package {

using Tools::OutputFile;

// A module by name, and the store token numbers its images must carry (none: the image
// holds no record).
struct ModuleNumbers {
  std::string Name;
  std::optional<FirmwareFiles::TokenNumbers> Numbers;
};

// What a file is read back against: the volume's base and the modules it must hold, and
// for a module's file the numbers that module's images must carry.
struct ReadBackContext {
  uint64_t Base;
  const std::vector<ModuleNumbers> &Modules;
  std::optional<FirmwareFiles::TokenNumbers> Expected;
};

// Why a file of one form does not read back, or an empty string.
using FormReader = std::string (*)(const FirmwareFiles::ByteVector &Bytes, const ReadBackContext &Context);

// The readers of the forms (OutputForms.h):
// a dependency expression that parses;
std::string ExpressionProblem(const FirmwareFiles::ByteVector &Bytes, const ReadBackContext &Context);
// a TE or PE32 image the simulator would run in place, with the module's numbers;
std::string RunnableImageProblem(const FirmwareFiles::ByteVector &Bytes, const ReadBackContext &Context);
// a finished PEIM firmware file on its own (State 0x07), read as the one file of a volume,
// with such an image;
std::string FirmwareFileProblem(const FirmwareFiles::ByteVector &Bytes, const ReadBackContext &Context);
// a volume at Base the Foundation walks to its end, holding the modules' PEIMs in order,
// each such an image with its module's numbers;
std::string VolumeProblem(const FirmwareFiles::ByteVector &Bytes, const ReadBackContext &Context);
// text a platform build's parser reads: printable ASCII in lines, each ended by a line feed.
std::string TextProblem(const FirmwareFiles::ByteVector &Bytes, const ReadBackContext &Context);

// Each file by the output form its name gives it (OutputForms.h), read by that form's
// reader: the first one that does not read back, with why, or an empty string. A file no
// form names does not read back. Every image (NAME.te, NAME.efi, the one in NAME.ffs and
// each in the volume) must carry its module's token numbers.
std::string ReadBackProblem(const std::vector<OutputFile> &Files, uint64_t Base,
                            const std::vector<ModuleNumbers> &Modules);

}  // namespace Package
