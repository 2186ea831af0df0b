/*
 * Starts the host tools for the tests and supplies the paths and temporary files they work on. The
 * named runners go through RunTool to RunProgram, while the unprivileged route first copies the
 * program to a folder it opens to others. Temporary folders are created on first use, shared by
 * later calls in the same process, and removed when its static objects are destroyed.
 */
#include "ToolRunner.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

struct Scratch {
  std::filesystem::path Dir;
  Scratch() {
    // mkdtemp overwrites the X characters in place, so the template must be a writable array, not
    // a pointer to a literal.
    char Name[] = "/tmp/tool-scratch-XXXXXX";
    Dir = mkdtemp(Name);
  }
  ~Scratch() {
    std::error_code Code;
    // The error_code overload reports a failed removal without throwing, since an exception
    // leaving a destructor would end the process.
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

// The unprivileged user must reach the program wherever the clone lies (under a folder of
// mode 0700 it could not even start it): it runs a copy in a folder of its own in /tmp that
// everyone may enter, and from there.
ToolResult RunToolUnprivileged(const std::string &Path, const std::vector<std::string> &Arguments) {
  // Kept apart from ScratchDir, whose folder stays at the 0700 mode mkdtemp gives it while this
  // one is widened to 0755.
  static Scratch Reachable;
  std::filesystem::path Copy = Reachable.Dir / std::filesystem::path(Path).filename();
  std::error_code Code;
  std::filesystem::permissions(Reachable.Dir, std::filesystem::perms(0755), Code);
  // The folder outlives the call, so a second run of the same tool finds its earlier copy and must
  // replace it.
  std::filesystem::copy_file(Path, Copy, std::filesystem::copy_options::overwrite_existing, Code);
  std::filesystem::permissions(Copy, std::filesystem::perms(0755), Code);
  return RunProgram(Copy.string(), Arguments, Reachable.Dir.string(), true);
}

std::string BudgetReportPath() { return BUDGET_REPORT_PATH; }

std::string PadArmPath() { return PADARM_IMAGE_PATH; }
std::string StrapReaderPath() { return STRAPREADER_IMAGE_PATH; }
std::string BoardPath(const std::string &FileName) { return std::string(BOARDS_DIR) + "/" + FileName; }
std::string SourcePath(const std::string &RelativePath) { return std::string(SOURCE_DIR) + "/" + RelativePath; }

std::string ScratchDirectory() { return ScratchDir().Dir.string(); }

std::string ScratchFile(const std::string &FileName, const std::string &Content) {
  std::filesystem::path Path = ScratchDir().Dir / FileName;
  // FileName may include subfolders: "a/b.toml" creates "a" first, and an existing folder is no
  // error.
  std::filesystem::create_directories(Path.parent_path());
  // The temporary stream closes at the end of this statement, so the content is flushed before a
  // tool is given the path. Reusing a name replaces the earlier content.
  std::ofstream(Path, std::ios::binary) << Content;
  return Path.string();
}

std::string ReadBytes(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  std::ostringstream Text;
  Text << File.rdbuf();
  return Text.str();
}
