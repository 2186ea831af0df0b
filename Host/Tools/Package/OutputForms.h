// The files fwpack delivers, one record per form: the name a file of that form takes, how
// it is made from what the run packaged, and how it is read back before any file is
// replaced. The table is the only list of forms: the files written are the ones its
// builders make, and read-back refuses a file that no form names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ExecutableImage.h"
#include "ReadBack.h"
#include "Volume.h"

namespace Package {

// A module as the run packages it: the module with its delivered (patched) PE32, the
// file that PE32 was read from, and the store token record it carries.
struct PackagedModule {
  FirmwareFiles::PeimModule Module;
  std::filesystem::path Source;
  std::optional<FirmwareFiles::TokenRecord> Record;
};

// What one run made the files of: the modules in volume order and the volume of them.
struct Packaging {
  std::vector<PackagedModule> Modules;
  FirmwareFiles::BuiltVolume Volume;
  bool Patched = false;  // token numbers were patched into the images
};

enum class FormScope : uint8_t {
  Module,   // one file per module: NAME and the form's suffix
  Package,  // one file of the run, under the form's name
};

// The file of the form for the module at Index (a package form ignores it), to be written
// at Target: its bytes, nullopt when it is not delivered (the module's PE32 where it already
// lies), or the error that stops the run.
using FormBuilder = Common::Result<std::optional<FirmwareFiles::ByteVector>> (*)(const Packaging &Packaged,
                                                                                 size_t Index,
                                                                                 const std::filesystem::path &Target);

struct OutputForm {
  const char *Name;  // a module form's suffix (".te"), a package form's whole file name
  FormScope Scope;
  FormBuilder Build;
  FormReader ReadBack;
};

// The package forms' file names.
inline constexpr const char *VolumeFileName = "PeiModules.fv";
inline constexpr const char *TokenPackageFileName = "BoardStrapPkg.dec";

// In the order the files are made, read back and written: each module's files in module
// order, then the package's.
extern const std::array<OutputForm, 7> OutputForms;

// The name of the form's file for the module Module (a package form's own name).
std::string FormFileName(const OutputForm &Form, const std::string &Module);

// The form whose file is named Name, and for a module form the index of its module in
// Modules; nullopt when no form gives a file that name.
struct NamedForm {
  const OutputForm *Form;
  std::optional<size_t> Module;
};
std::optional<NamedForm> FindForm(const std::string &Name, const std::vector<ModuleNumbers> &Modules);

// Every file of every form into OutputDir.
Common::Result<std::vector<OutputFile>> BuildOutputFiles(const Packaging &Packaged,
                                                         const std::filesystem::path &OutputDir);

}  // namespace Package
