#include "ModuleInf.h"

#include <sstream>

#include "Depex.h"

namespace Package {

namespace {

// Pads but never cuts: UINT8 at width 8 gains three spaces, while text at or over the width comes
// back as it is. The size test also keeps the unsigned subtraction from wrapping.
std::string Pad(const std::string &Text, size_t Width) {
  return Text.size() >= Width ? Text : Text + std::string(Width - Text.size(), ' ');
}

// Text with each {NAME} (a --token name) replaced by that token's number in Numbers.
std::string WithNumbers(std::string Text, const FirmwareFiles::TokenNumbers &Numbers) {
  for (const TokenPcd &Pcd : TokenPcds) {
    std::string Mark = std::string("{") + Pcd.Option + "}";
    for (size_t At = Text.find(Mark); At != std::string::npos; At = Text.find(Mark, At)) {
      Text.replace(At, Mark.size(), FirmwareFiles::Hex(NumberOf(Numbers, Pcd.Token), 2));
    }
  }
  return Text;
}

}  // namespace

std::string BuildModuleInf(const FirmwareFiles::PeimModule &Module, const std::string &Summary,
                           std::span<const TokenUse> Tokens, const std::optional<FirmwareFiles::TokenRecord> &Record) {
  using namespace FirmwareFiles;
  bool Te = Module.Form == ImageFormat::Te;
  std::string Guid = FormatGuid(Module.FileGuid);
  std::ostringstream Inf;
  // The platform build wraps the binaries by a rule. Its TE leaf converts the PE32 image
  // itself (it takes no TE file), and Align = 32 keeps the image's section alignment.
  Inf << "## @file\n"
      << "#  " << Module.Name << ": " << Summary << ".\n"
      << "#  As built: a prebuilt IA32 PEI module for a platform build to include. The\n"
      << "#  files named below lie next to this description. The flash description\n"
      << "#  includes it with INF RuleOverride = BINARY <path>/" << Module.Name << ".inf and\n"
      << "#  this rule, which turns the PE32 image into " << (Te ? "a TE section" : "a PE32 section") << ":\n"
      << "#    [Rule.Common.PEIM.BINARY]\n"
      << "#      FILE PEIM = $(NAMED_GUID) {\n"
      << "#        PEI_DEPEX PEI_DEPEX Optional |.depex\n"
      << (Te ? "#        TE        TE Align = 32      |.efi\n" : "#        PE32      PE32 Align = Auto  |.efi\n")
      << "#        UI        STRING=\"$(MODULE_NAME)\" Optional\n"
      << "#        VERSION   STRING=\"$(INF_VERSION)\" Optional BUILD_NUM=$(BUILD_NUMBER)\n"
      << "#      }\n"
      << "##\n\n"
      << "[Defines]\n"
      << "  INF_VERSION    = 0x00010005\n"
      << "  BASE_NAME      = " << Module.Name << "\n"
      << "  FILE_GUID      = " << Guid << "\n"
      << "  MODULE_TYPE    = PEIM\n"
      << "  VERSION_STRING = " << Module.Version << "\n\n"
      << "[Binaries.IA32]\n"
      << "  PE32|" << Module.Name << ".efi\n";
  if (!Module.Depex.empty()) Inf << "  PEI_DEPEX|" << Module.Name << ".depex\n";
  Inf << "\n";

  std::string DepexText = "none: dispatched as soon as the Foundation reaches it";
  bool NeedsStore = false;
  if (!Module.Depex.empty()) {
    Result<std::vector<DepexStep>> Steps = ParseDepex(Module.Depex);
    DepexText = Steps ? FormatDepex(*Steps) : "(malformed)";
    NeedsStore =
        Steps && Steps->size() == 2 && Steps->front().Opcode == DepexOpcode::Push && Steps->front().Ppi == StorePpiGuid;
  }
  bool Patchable = Record.has_value() && !Tokens.empty();
  if (NeedsStore || Patchable) {
    Inf << "[Packages]\n";
    if (NeedsStore) Inf << "  MdePkg/MdePkg.dec\n";
    if (Patchable) Inf << "  " << TokenPackageDec << "\n";
    Inf << "\n";
  }
  if (NeedsStore) Inf << "[Ppis]\n  gPcdPpiGuid    ## CONSUMES  # " << FormatGuid(StorePpiGuid) << "\n\n";
  if (Patchable) {
    // A platform build compares each value with its own and patches the PE32 file at the
    // offset where they differ, before it makes the TE image.
    Inf << "[PatchPcd.IA32]\n";
    for (const TokenUse &Token : Tokens) {
      const TokenPcd &Pcd = PcdOf(Token.Token);
      Inf << "  " << TokenSpaceGuidName << "." << Pcd.PcdName << "|" << Hex(NumberOf(Record->Numbers, Token.Token), 2)
          << "|" << Hex(Record->FileOffset + RecordOffsetOf(Token.Token)) << "\n";
    }
    Inf << "\n";
  }
  Inf << "[Depex]\n"
      << "#  " << DepexText << "\n";
  if (!Module.Depex.empty()) {
    Inf << "#  The Foundation dispatches the module only once every PPI the expression pushes\n"
        << "#  is installed; until then it tries again on each later pass.\n";
  }
  if (!Tokens.empty()) {
    FirmwareFiles::TokenNumbers Numbers =
        Record ? Record->Numbers
               : FirmwareFiles::TokenNumbers{PcdOf(StoreToken::BoardId).Default, PcdOf(StoreToken::PcieBase).Default,
                                             PcdOf(StoreToken::SegmentTable).Default};
    Inf << "\n"
        << "# Configuration-store tokens, by dynamic token number through the store PPI:\n"
        << "#   " << Pad("token", 7) << Pad("type", 8) << Pad("calls", 12) << Pad("use", 12) << "meaning\n";
    for (const TokenUse &Token : Tokens) {
      Inf << "#   " << Pad(Hex(NumberOf(Numbers, Token.Token), 2), 7) << Pad(Token.Type, 8) << Pad(Token.Call, 12)
          << Pad(Token.Access == TokenAccess::ReadWrite ? "read, write" : "read", 12);
      // A meaning of several lines continues under its first.
      for (char Letter : WithNumbers(Token.Meaning, Numbers)) {
        Inf << Letter;
        if (Letter == '\n') Inf << "#" << std::string(3 + 7 + 8 + 12 + 12, ' ');
      }
      Inf << "\n";
    }
    if (Patchable) {
      Inf << "# Dynamic token numbers are assigned by each platform's build. These are the\n"
          << "# numbers the image carries; the platform gives its own in its DSC's\n"
          << "# [PcdsPatchableInModule] (" << TokenSpaceGuidName << ", " << TokenPackageDec << "),\n"
          << "# and its build patches them into the PE32 image at the offsets above.\n";
    } else {
      Inf << "# Dynamic token numbers are assigned by each platform's build. These are this\n"
          << "# board's numbers: the module works only with a store database that gives these\n"
          << "# tokens these numbers and types.\n";
    }
  }
  return Inf.str();
}

std::string BuildTokenPackageDec() {
  using namespace FirmwareFiles;
  const Guid &G = TokenSpaceGuid;
  auto Byte = [](int I) { return Hex(G.Bytes[I], 2); };  // the last eight bytes, stored as written
  std::ostringstream Dec;
  Dec << "## @file\n"
      << "#  " << TokenPackageName << ": the configuration-store token numbers that the prebuilt\n"
      << "#  modules StrapReader and PadArm carry, patchable in each module's PE32 image.\n"
      << "#  Dynamic token numbers are assigned by each platform's build; a platform gives\n"
      << "#  the numbers its store database uses in its DSC's [PcdsPatchableInModule].\n"
      << "##\n\n"
      << "[Defines]\n"
      << "  DEC_SPECIFICATION = 0x00010005\n"
      << "  PACKAGE_NAME      = " << TokenPackageName << "\n"
      << "  PACKAGE_GUID      = " << FormatGuid(TokenPackageGuid) << "\n"
      << "  PACKAGE_VERSION   = 1.0\n\n"
      << "[Guids]\n"
      << "  " << TokenSpaceGuidName << " = { " << Hex(GetLittle(G.Bytes, 0, 4), 8) << ", "
      << Hex(GetLittle(G.Bytes, 4, 2), 4) << ", " << Hex(GetLittle(G.Bytes, 6, 2), 4) << ", { ";
  for (int I = 8; I < 16; ++I) Dec << Byte(I) << (I < 15 ? ", " : " }}\n\n");
  Dec << "[PcdsPatchableInModule]\n";
  for (const TokenPcd &Pcd : TokenPcds) {
    Dec << "  ## The token number the platform's store database gives the " << Pcd.Numbered << ".\n"
        << "  " << TokenSpaceGuidName << "." << Pcd.PcdName << "|" << Hex(Pcd.Default, 2) << "|UINT32|"
        << Hex(Pcd.PcdTokenId, 8) << "\n";
  }
  return Dec.str();
}

}  // namespace Package
