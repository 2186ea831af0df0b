/*
 * Checks the include structure of a source tree in two steps. ReadSources turns the tree into a
 * sorted list of paths with their quoted includes, and LayerFaults works on that list alone, so
 * tests can pass made-up files and a layer table of their own. LayerFaults first indexes the
 * headers by bare name, then resolves includes through that index into edges, and last searches
 * the edges for cycles, so the passes must keep this order.
 */
#include "IncludeLayers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

namespace Layers {

const std::map<std::string, int> &HostLayers() {
  // Only the order of the numbers counts: Report and Budget, both 7, may not include each other,
  // while either may include Simulation at 6.
  static const std::map<std::string, int> Layers = {
      {"Common", 0},                              // text, files, errors
      {"FirmwareFiles", 1},                       // the firmware formats
      {"Board", 2},                               // the hub and the store
      {"Foundation", 3},                          // the PEI Foundation's work
      {"Emulator", 4},       {"SimPlatform", 4},  // the machine, the host binding
      {"BoardFile", 5},                           // board descriptions
      {"Simulation", 6},                          // runs of images on a board
      {"Report", 7},         {"Budget", 7},       // what a run shows, what it costs
      {"Tools/Common", 8},                        // what the mains share
      {"Tools/Boardsim", 9}, {"Tools/BudgetReport", 9},
      {"Tools/Package", 9},
  };
  return Layers;
}

// "Tools/Common/ToolMain.cpp" gives "Tools/Common", "Tools/Main.cpp" gives "Tools", and a path
// without a slash gives "".
std::string FolderOf(const std::string &Path) {
  size_t First = Path.find('/');
  if (First == std::string::npos) return "";
  std::string Folder = Path.substr(0, First);
  if (Folder != "Tools") return Folder;
  size_t Second = Path.find('/', First + 1);
  return Second == std::string::npos ? Folder : Path.substr(0, Second);
}

std::vector<SourceFile> ReadSources(const std::string &Root) {
  namespace fs = std::filesystem;
  static const std::regex Include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<SourceFile> Files;
  for (const fs::directory_entry &Entry : fs::recursive_directory_iterator(Root)) {
    std::string Name = Entry.path().filename().string();
    // The extension of "X.cpp.in" is just ".in", so that kind is matched by its seven-character
    // suffix.
    bool Source = Entry.path().extension() == ".h" || Entry.path().extension() == ".cpp" ||
                  (Name.size() > 7 && Name.compare(Name.size() - 7, 7, ".cpp.in") == 0);
    if (!Entry.is_regular_file() || !Source) continue;
    SourceFile File{fs::relative(Entry.path(), Root).generic_string(), {}};
    std::ifstream In(Entry.path());
    std::smatch Match;
    for (std::string Line; std::getline(In, Line);) {
      if (std::regex_search(Line, Match, Include)) File.Includes.push_back(Match[1]);
    }
    Files.push_back(std::move(File));
  }
  // Directory iteration has no fixed order; sorting keeps the faults and their order the same on
  // each run.
  std::sort(Files.begin(), Files.end(), [](const SourceFile &A, const SourceFile &B) { return A.Path < B.Path; });
  return Files;
}

std::vector<std::string> LayerFaults(const std::vector<SourceFile> &Files, const std::map<std::string, int> &Layers) {
  std::vector<std::string> Faults;
  std::map<std::string, std::string> HeaderPath;  // bare name -> the one file of that name
  std::set<std::string> UnknownFolders;
  for (const SourceFile &File : Files) {
    std::string Folder = FolderOf(File.Path);
    // The insert succeeds once per folder, so many files in an unknown folder give one fault.
    if (!Layers.count(Folder) && UnknownFolders.insert(Folder).second) {
      Faults.push_back("folder " + Folder + " has no layer: add it to the layer table");
    }
    std::string Name = File.Path.substr(File.Path.rfind('/') + 1);
    if (Name.size() < 2 || Name.compare(Name.size() - 2, 2, ".h") != 0) continue;
    // On a duplicate name the first path stays, and later includes of that name resolve to it.
    auto [Known, New] = HeaderPath.emplace(Name, File.Path);
    if (!New) Faults.push_back("header " + Name + " is both " + Known->second + " and " + File.Path);
  }

  // Names found nowhere in Host/ are the firmware's or a library's, below every host layer.
  std::map<std::string, std::vector<std::string>> Edges;
  for (const SourceFile &File : Files) {
    std::string From = FolderOf(File.Path);
    for (const std::string &Name : File.Includes) {
      auto Target = HeaderPath.find(Name.substr(Name.rfind('/') + 1));
      if (Target == HeaderPath.end()) continue;
      // Recorded before the layer test, because cycles inside one folder count too.
      Edges[File.Path].push_back(Target->second);
      std::string To = FolderOf(Target->second);
      if (To == From || !Layers.count(From) || !Layers.count(To)) continue;
      if (Layers.at(To) >= Layers.at(From)) {
        Faults.push_back(File.Path + " includes " + Target->second + ": " + To + " is not below " + From);
      }
    }
  }

  // Depth-first over the include graph; a file met again while on the path closes a cycle.
  std::map<std::string, int> State;  // 1: on the path, 2: done
  std::vector<std::string> Path;
  std::function<void(const std::string &)> Visit = [&](const std::string &File) {
    State[File] = 1;
    Path.push_back(File);
    for (const std::string &Next : Edges[File]) {
      // A file that includes itself is caught here as well, since it is already on the path.
      if (State[Next] == 1) {
        std::string Cycle;
        // With X, A, B on the path and Next being A, this gives "A -> B -> A"; X only led to the
        // cycle.
        for (auto It = std::find(Path.begin(), Path.end(), Next); It != Path.end(); ++It) Cycle += *It + " -> ";
        Faults.push_back("include cycle: " + Cycle + Next);
      } else if (State[Next] == 0) {
        Visit(Next);
      }
    }
    Path.pop_back();
    State[File] = 2;
  };
  for (const SourceFile &File : Files) {
    if (State[File.Path] == 0) Visit(File.Path);
  }
  return Faults;
}

}  // namespace Layers
