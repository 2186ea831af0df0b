// The host folders keep their layers, and the check finds each kind of fault it is for;
// and outside text is escaped only where it leaves a tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "IncludeLayers.h"

namespace {

using Layers::LayerFaults;
using Layers::SourceFile;

TEST(IncludeLayers, HostKeepsItsLayers) {
  std::vector<SourceFile> Files = Layers::ReadSources(HOST_SOURCE_DIR);
  // An empty file list yields no faults, so without this floor a wrong directory could pass as
  // well layered.
  ASSERT_GT(Files.size(), 50u) << "the host sources were not found under " << HOST_SOURCE_DIR;
  std::string Faults;
  for (const std::string &Fault : LayerFaults(Files, Layers::HostLayers())) Faults += Fault + "\n";
  EXPECT_EQ(Faults, "");
}

// The tests' independent readings judge the product; the product must not use them, or a
// fault shared by both would pass. Nothing in Host/ includes their headers or links them.
TEST(IncludeLayers, HostNeverUsesTheTestsOracles) {
  std::vector<SourceFile> Oracles = Layers::ReadSources(ORACLES_SOURCE_DIR);
  ASSERT_FALSE(Oracles.empty()) << "no oracle sources under " << ORACLES_SOURCE_DIR;
  std::string Faults;
  for (const SourceFile &Host : Layers::ReadSources(HOST_SOURCE_DIR)) {
    for (const std::string &Name : Host.Includes) {
      for (const SourceFile &Oracle : Oracles) {
        if (Oracle.Path == Name.substr(Name.rfind('/') + 1)) Faults += Host.Path + " includes " + Oracle.Path + "\n";
      }
    }
  }
  for (const auto &Entry : std::filesystem::recursive_directory_iterator(HOST_SOURCE_DIR)) {
    if (Entry.path().filename() != "CMakeLists.txt") continue;
    std::ifstream In(Entry.path());
    std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (Text.find("PeOracle") != std::string::npos) Faults += Entry.path().string() + " links PeOracle\n";
  }
  EXPECT_EQ(Faults, "");
}

// Outside text goes into reports as it is and is escaped once, on its way out: only the
// sinks call the escapes (Common, whose text sink's rule and widths use them, the tools'
// writers, the JSON document and the HTML page). A call anywhere else escapes twice what a
// sink escapes again (a line feed shown as \x5Cx0A).
TEST(IncludeLayers, OnlyTheSinksEscape) {
  const std::set<std::string> Sinks = {"Tools/Common/ToolMain.cpp", "Report/JsonDocument.cpp", "Report/HtmlText.cpp"};
  static const std::regex Call(R"re(\b(EscapeText|EscapeForOutput)\s*\()re");
  std::string Faults;
  for (const SourceFile &File : Layers::ReadSources(HOST_SOURCE_DIR)) {
    if (Layers::FolderOf(File.Path) == "Common" || Sinks.count(File.Path)) continue;
    std::ifstream In(std::string(HOST_SOURCE_DIR) + "/" + File.Path);
    size_t Number = 0;
    for (std::string Line; std::getline(In, Line);) {
      ++Number;
      if (std::regex_search(Line.substr(0, Line.find("//")), Call)) {
        Faults += File.Path + ":" + std::to_string(Number) + ": " + Line + "\n";
      }
    }
  }
  EXPECT_EQ(Faults, "");
}

// A small tree with one fault per row, against a layer table of its own.
TEST(IncludeLayers, FindsEachFault) {
  const std::map<std::string, int> Order = {{"Low", 0}, {"Mid", 1}, {"Side", 1}, {"Tools/Top", 2}};
  const SourceFile LowHeader{"Low/Low.h", {"stdint.h"}};
  const SourceFile MidHeader{"Mid/Mid.h", {"Low.h"}};
  const SourceFile TopMain{"Tools/Top/Main.cpp", {"Mid.h", "Low.h"}};
  struct Case {
    const char *What;
    std::vector<SourceFile> Extra;
    std::vector<std::string> Faults;
  };
  const Case Cases[] = {
      {"layered", {}, {}},
      {"upward", {{"Low/Low.cpp", {"Low.h", "Mid.h"}}}, {"Low/Low.cpp includes Mid/Mid.h: Mid is not below Low"}},
      {"same layer", {{"Side/Side.cpp", {"Mid.h"}}}, {"Side/Side.cpp includes Mid/Mid.h: Mid is not below Side"}},
      {"unknown folder", {{"Other/Other.cpp", {"Low.h"}}}, {"folder Other has no layer: add it to the layer table"}},
      {"name twice", {{"Side/Low.h", {}}}, {"header Low.h is both Low/Low.h and Side/Low.h"}},
      {"cycle",
       {{"Mid/A.h", {"B.h"}}, {"Mid/B.h", {"Mid.h", "A.h"}}},
       {"include cycle: Mid/A.h -> Mid/B.h -> Mid/A.h"}},
  };
  for (const Case &Row : Cases) {
    std::vector<SourceFile> Files = {LowHeader, MidHeader, TopMain};
    Files.insert(Files.end(), Row.Extra.begin(), Row.Extra.end());
    EXPECT_EQ(LayerFaults(Files, Order), Row.Faults) << Row.What;
  }
}

}  // namespace
