#include "LinkerMap.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "Hex.h"
#include "ReadFile.h"

namespace Simulation {

namespace {

// "?ReadHubDeviceId@@YAGXZ" -> "ReadHubDeviceId"; "__ModuleEntryPoint" -> "_ModuleEntryPoint"
// (the cdecl underscore dropped).
std::string Undecorated(const std::string &Name) {
  if (!Name.empty() && Name[0] == '?') {
    size_t End = Name.find("@@");
    return Name.substr(1, End == std::string::npos ? std::string::npos : End - 1);
  }
  return !Name.empty() && Name[0] == '_' ? Name.substr(1) : Name;
}

}  // namespace

std::vector<MapSymbol> ReadLinkerMap(const std::string &ImagePath) {
  std::vector<MapSymbol> Symbols;
  if (ImagePath.empty()) return Symbols;
  std::filesystem::path Path(ImagePath);
  Path.replace_extension(".map");
  // Read like every other input: a FIFO or a device in its place, or a map larger than any
  // linker writes for a 1 MiB image, gives no names rather than a hang or the memory limit.
  Common::Result<std::string> Text = Common::ReadTextFile(Path.string(), Common::LinkerMapLimit);
  if (!Text) return Symbols;
  std::istringstream File(*Text);
  // Symbol lines: " 0001:00000098       ?ReadHubDeviceId@@YAGXZ    0000000000000298     obj"; section
  // 0001 is the code (with the read-only data merged into it).
  for (std::string Line; std::getline(File, Line);) {
    std::istringstream Fields(Line);
    std::string Place, Name, RvaText;
    if (!(Fields >> Place >> Name >> RvaText) || Place.rfind("0001:", 0) != 0 || RvaText.size() != 16) continue;
    if (RvaText.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) continue;
    Symbols.push_back({static_cast<uint32_t>(std::stoull(RvaText, nullptr, 16)), Undecorated(Name)});
  }
  std::sort(Symbols.begin(), Symbols.end(), [](const MapSymbol &A, const MapSymbol &B) { return A.Rva < B.Rva; });
  return Symbols;
}

std::string SymbolAt(const std::vector<MapSymbol> &Map, uint32_t Rva) {
  const MapSymbol *Found = nullptr;
  for (const MapSymbol &Symbol : Map) {
    if (Symbol.Rva <= Rva) Found = &Symbol;
  }
  if (Found == nullptr) return {};
  return Found->Name + "+" + Common::Hex(Rva - Found->Rva);
}

}  // namespace Simulation
