/*
 * Runs a program with its output sent to temporary files, waits for it, then reads the files back.
 * Files rather than pipes let the parent wait first, since the child cannot block on a full pipe.
 */
#include "ProcessRunner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cstdlib>

namespace {

std::string Slurp(int Fd) {
  std::string Text;
  // The child shares this file offset and leaves it at the end of its output, so rewind before
  // reading. Slurp also closes the descriptor.
  lseek(Fd, 0, SEEK_SET);
  char Buffer[65536];
  for (ssize_t Got; (Got = read(Fd, Buffer, sizeof Buffer)) > 0;) Text.append(Buffer, static_cast<size_t>(Got));
  close(Fd);
  return Text;
}

int TempFile() {
  char Name[] = "/tmp/tool-output-XXXXXX";
  int Fd = mkstemp(Name);
  // The unlinked file lives on until its last descriptor closes, so nothing remains in /tmp.
  if (Fd >= 0) unlink(Name);
  return Fd;
}

}  // namespace

ToolResult RunProgram(const std::string &Program, const std::vector<std::string> &Arguments,
                      const std::string &WorkingDirectory, bool Unprivileged) {
  ToolResult Result;
  int Out = TempFile(), Err = TempFile();
  if (Out < 0 || Err < 0) return Result;
  std::vector<std::string> Words = {Program};
  Words.insert(Words.end(), Arguments.begin(), Arguments.end());
  std::vector<char *> Argv;
  // Argv points into Words, which must not change before execvp.
  for (std::string &Word : Words) Argv.push_back(Word.data());
  Argv.push_back(nullptr);

  pid_t Child = fork();
  if (Child == 0) {
    dup2(Out, STDOUT_FILENO);
    dup2(Err, STDERR_FILENO);
    if (!WorkingDirectory.empty() && chdir(WorkingDirectory.c_str()) != 0) _exit(126);
    // The user identifier is dropped last, because changing groups needs root.
    constexpr uid_t Nobody = 65534;
    // Root's supplementary groups dropped too, or their permissions would still apply.
    if (Unprivileged && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0)) {
      _exit(126);
    }
    execvp(Argv[0], Argv.data());
    // Reached only when execvp fails; _exit skips flushing stdio buffers copied from the parent.
    _exit(127);
  }
  int Status = 0;
  struct rusage Usage {};
  if (Child > 0 && wait4(Child, &Status, 0, &Usage) == Child && WIFEXITED(Status)) {
    Result.ExitStatus = WEXITSTATUS(Status);
  }
  Result.PeakKilobytes = Usage.ru_maxrss;
  Result.Out = Slurp(Out);
  Result.Err = Slurp(Err);
  return Result;
}
