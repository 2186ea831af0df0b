#include "OutputForms.h"

#include <string_view>
#include <system_error>

#include "ModuleInf.h"
#include "Modules.h"

namespace Package {

namespace {

using namespace FirmwareFiles;
namespace fs = std::filesystem;

using Built = Result<std::optional<ByteVector>>;

// The descriptions name the package by its folder and this file.
constexpr std::string_view PackageDec = TokenPackageDec;
static_assert(PackageDec.starts_with(TokenPackageName) && PackageDec.ends_with(TokenPackageFileName) &&
              PackageDec.size() ==
                  std::string_view(TokenPackageName).size() + 1 + std::string_view(TokenPackageFileName).size());

ByteVector TextBytes(const std::string &Text) { return ByteVector(Text.begin(), Text.end()); }

Built Expression(const Packaging &Packaged, size_t Index, const fs::path &) {
  return std::optional(Packaged.Modules[Index].Module.Depex);
}

// The conversion at the link base, not rebased: the platform's tools place it.
Built TeImage(const Packaging &Packaged, size_t Index, const fs::path &) {
  const PeimModule &Module = Packaged.Modules[Index].Module;
  Result<PreparedPeim> Prepared = PreparePeim(Module);
  if (!Prepared)
    return Common::Error{ErrorKind::Internal, Prepared.Error.Message};  // the volume took it: the fault is ours
  Result<ExecutableImage> Te =
      Module.Form == ImageFormat::Te ? Result<ExecutableImage>(Prepared->Image) : ConvertToTe(Prepared->Image);
  if (!Te) return Common::Error{ErrorKind::CannotPackage, "module " + Module.Name + ": " + Te.Error.Message};
  return std::optional(Te->Bytes);
}

Built FirmwareFile(const Packaging &Packaged, size_t Index, const fs::path &) {
  return std::optional(Packaged.Volume.Files[Index].File);
}

Built ModuleDescriptionText(const Packaging &Packaged, size_t Index, const fs::path &) {
  const PackagedModule &Packed = Packaged.Modules[Index];
  const ModuleDescription *Known = FindModule(Packed.Module.Name);
  std::string Summary = Known ? Known->Summary : "a PEI module";
  std::span<const TokenUse> Tokens = ListedTokens(Known, Packed.Record.has_value());
  return std::optional(TextBytes(BuildModuleInf(Packed.Module, Summary, Tokens, Packed.Record)));
}

// The description names the PE32 image, which is delivered beside it: a patched one
// replaces even the image it was made from.
Built Pe32Image(const Packaging &Packaged, size_t Index, const fs::path &Target) {
  const PackagedModule &Packed = Packaged.Modules[Index];
  std::error_code Code;
  if (!Packaged.Patched && fs::equivalent(Packed.Source, Target, Code)) return std::optional<ByteVector>();
  return std::optional(Packed.Module.Pe32);
}

Built VolumeFile(const Packaging &Packaged, size_t, const fs::path &) { return std::optional(Packaged.Volume.Bytes); }

Built TokenPackage(const Packaging &, size_t, const fs::path &) {
  return std::optional(TextBytes(BuildTokenPackageDec()));
}

}  // namespace

const std::array<OutputForm, 7> OutputForms = {{
    {".depex", FormScope::Module, Expression, ExpressionProblem},
    {".te", FormScope::Module, TeImage, RunnableImageProblem},
    {".ffs", FormScope::Module, FirmwareFile, FirmwareFileProblem},
    {".inf", FormScope::Module, ModuleDescriptionText, TextProblem},
    {".efi", FormScope::Module, Pe32Image, RunnableImageProblem},
    {VolumeFileName, FormScope::Package, VolumeFile, VolumeProblem},
    {TokenPackageFileName, FormScope::Package, TokenPackage, TextProblem},
}};

std::string FormFileName(const OutputForm &Form, const std::string &Module) {
  return Form.Scope == FormScope::Module ? Module + Form.Name : Form.Name;
}

std::optional<NamedForm> FindForm(const std::string &Name, const std::vector<ModuleNumbers> &Modules) {
  for (const OutputForm &Form : OutputForms) {
    if (Form.Scope == FormScope::Package && Name == Form.Name) return NamedForm{&Form, std::nullopt};
    for (size_t I = 0; Form.Scope == FormScope::Module && I < Modules.size(); ++I) {
      if (Name == FormFileName(Form, Modules[I].Name)) return NamedForm{&Form, I};
    }
  }
  return std::nullopt;
}

Result<std::vector<OutputFile>> BuildOutputFiles(const Packaging &Packaged, const fs::path &OutputDir) {
  std::vector<OutputFile> Files;
  auto Add = [&Files, &Packaged, &OutputDir](const OutputForm &Form, size_t Index,
                                             const std::string &Module) -> Common::Status {
    fs::path Target = OutputDir / FormFileName(Form, Module);
    Built Bytes = Form.Build(Packaged, Index, Target);
    if (!Bytes) return Bytes.Error;
    if (*Bytes) Files.push_back({Target, std::move(**Bytes)});
    return {};
  };
  for (size_t I = 0; I < Packaged.Modules.size(); ++I) {
    for (const OutputForm &Form : OutputForms) {
      if (Form.Scope != FormScope::Module) continue;
      if (Common::Status Added = Add(Form, I, Packaged.Modules[I].Module.Name); !Added) return Added.Error;
    }
  }
  for (const OutputForm &Form : OutputForms) {
    if (Form.Scope != FormScope::Package) continue;
    if (Common::Status Added = Add(Form, 0, {}); !Added) return Added.Error;
  }
  return Files;
}

}  // namespace Package
