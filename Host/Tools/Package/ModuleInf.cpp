/*
 * Writes the text of a module description from the module, a summary and its token list. The fixed
 * header and the binaries come first, then the dependency expression decoded back from its bytes,
 * then a table of tokens if there are any. An empty expression or token list drops the parts that
 * depend on it. The text is only returned; the caller stores it.
 */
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

}  // namespace

std::string BuildModuleInf(const FirmwareFiles::PeimModule &Module, const std::string &Summary,
                           std::span<const TokenUse> Tokens) {
  using namespace FirmwareFiles;
  // The form changes only the rule quoted in the header comment. The binaries section names the
  // PE32 image either way, because the rule does the conversion.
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
  if (!Module.Depex.empty()) {
    Result<std::vector<DepexStep>> Steps = ParseDepex(Module.Depex);
    // There is no way to report an error from here, so an expression that does not parse is shown
    // as malformed.
    DepexText = Steps ? FormatDepex(*Steps) : "(malformed)";
    // True only for a push of the store PPI and one closing step. A module given another PPI by
    // --depex-ppi fails this, and the sections that declare the store PPI are left out.
    bool NeedsStore = Steps && Steps->size() == 2 && Steps->front().Opcode == DepexOpcode::Push &&
                      Steps->front().Ppi == StorePpiGuid;
    if (NeedsStore) {
      Inf << "[Packages]\n  MdePkg/MdePkg.dec\n\n"
          << "[Ppis]\n  gPcdPpiGuid    ## CONSUMES  # " << FormatGuid(StorePpiGuid) << "\n\n";
    }
  }
  // Only comment lines follow this heading; the expression itself is delivered in the .depex file.
  Inf << "[Depex]\n"
      << "#  " << DepexText << "\n";
  if (!Module.Depex.empty()) {
    Inf << "#  The Foundation dispatches the module only once every PPI the expression pushes\n"
        << "#  is installed; until then it tries again on each later pass.\n";
  }
  if (!Tokens.empty()) {
    Inf << "\n"
        << "# Configuration-store tokens, by dynamic token number through the store PPI:\n"
        << "#   " << Pad("token", 7) << Pad("type", 8) << Pad("calls", 12) << Pad("use", 12) << "meaning\n";
    for (const TokenUse &Token : Tokens) {
      Inf << "#   " << Pad(Hex(Token.Number, 2), 7) << Pad(Token.Type, 8) << Pad(Token.Call, 12)
          << Pad(Token.Access == TokenAccess::ReadWrite ? "read, write" : "read", 12);
      // A meaning of several lines continues under its first.
      for (const char *Text = Token.Meaning; *Text != 0; ++Text) {
        Inf << *Text;
        // The new line starts with a comment sign and 42 spaces, 43 characters in all. That
        // matches the row above, where 4 characters of lead and columns of 7, 8, 12 and 12 also
        // make 43. A changed column width has to be changed here too.
        if (*Text == '\n') Inf << "#" << std::string(3 + 7 + 8 + 12 + 12, ' ');
      }
      Inf << "\n";
    }
    Inf << "# Dynamic token numbers are assigned by each platform's build. These are this\n"
        << "# board's numbers: the module works only with a store database that gives these\n"
        << "# tokens these numbers and types.\n";
  }
  return Inf.str();
}

}  // namespace Package
