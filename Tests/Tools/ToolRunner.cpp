#include "ToolRunner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string Slurp(int Fd) {
  std::string Text;
  lseek(Fd, 0, SEEK_SET);
  char Buffer[65536];
  for (ssize_t Got; (Got = read(Fd, Buffer, sizeof Buffer)) > 0;) Text.append(Buffer, static_cast<size_t>(Got));
  close(Fd);
  return Text;
}

int TempFile() {
  char Name[] = "/tmp/tool-test-XXXXXX";
  int Fd = mkstemp(Name);
  if (Fd >= 0) unlink(Name);
  return Fd;
}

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
  ToolResult Result;
  int Out = TempFile(), Err = TempFile();
  if (Out < 0 || Err < 0) return Result;
  std::vector<std::string> Words = {Path};
  Words.insert(Words.end(), Arguments.begin(), Arguments.end());
  std::vector<char *> Argv;
  for (std::string &Word : Words) Argv.push_back(Word.data());
  Argv.push_back(nullptr);

  pid_t Child = fork();
  if (Child == 0) {
    dup2(Out, STDOUT_FILENO);
    dup2(Err, STDERR_FILENO);
    execv(Argv[0], Argv.data());
    _exit(127);
  }
  int Status = 0;
  if (Child > 0 && waitpid(Child, &Status, 0) == Child && WIFEXITED(Status)) {
    Result.ExitStatus = WEXITSTATUS(Status);
  }
  Result.Out = Slurp(Out);
  Result.Err = Slurp(Err);
  return Result;
}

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
