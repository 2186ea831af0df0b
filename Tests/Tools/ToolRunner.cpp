#include "ToolRunner.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

struct Scratch {
  std::filesystem::path Dir;
  Scratch() {
    char Name[] = "/tmp/tool-scratch-XXXXXX";
    Dir = mkdtemp(Name);
  }
  ~Scratch() {
    std::error_code Code;
    std::filesystem::remove_all(Dir, Code);
  }
};

Scratch &ScratchDir() {
  static Scratch Instance;
  return Instance;
}

}  // namespace

ToolResult RunBoardsim(const std::vector<std::string> &Arguments) { return RunTool(BOARDSIM_PATH, Arguments); }

ToolResult RunBudgetReport(const std::vector<std::string> &Arguments) { return RunTool(BUDGET_REPORT_PATH, Arguments); }

ToolResult RunTool(const std::string &Path, const std::vector<std::string> &Arguments) {
  return RunProgram(Path, Arguments);
}

ToolResult RunToolUnprivileged(const std::string &Path, const std::vector<std::string> &Arguments) {
  return RunProgram(Path, Arguments, "", true);
}

std::string BudgetReportPath() { return BUDGET_REPORT_PATH; }

std::string PadArmPath() { return PADARM_IMAGE_PATH; }
std::string StrapReaderPath() { return STRAPREADER_IMAGE_PATH; }
std::string BoardPath(const std::string &FileName) { return std::string(BOARDS_DIR) + "/" + FileName; }
std::string SourcePath(const std::string &RelativePath) { return std::string(SOURCE_DIR) + "/" + RelativePath; }

std::string ScratchDirectory() { return ScratchDir().Dir.string(); }

std::string ScratchFile(const std::string &FileName, const std::string &Content) {
  std::filesystem::path Path = ScratchDir().Dir / FileName;
  std::ofstream(Path, std::ios::binary) << Content;
  return Path.string();
}

std::string ReadBytes(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  std::ostringstream Text;
  Text << File.rdbuf();
  return Text.str();
}
