#include "QemuBoot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace Ovmf {

namespace {

const char *const QemuArguments[] = {
    "qemu-system-i386",
    "-machine",
    "q35,smm=on",
    "-global",
    "driver=cfi.pflash01,property=secure,value=on",
    "-drive",
    "if=pflash,format=raw,unit=0,readonly=on,file=code.fd",
    "-drive",
    "if=pflash,format=raw,unit=1,file=vars.fd",
    "-debugcon",
    "file:debugcon.log",
    "-global",
    "isa-debugcon.iobase=0x402",
    "-serial",
    "file:serial.log",
    "-display",
    "none",
    "-nodefaults",
    "-net",
    "none",
    "-m",
    "256",
    "-no-reboot",
    "-monitor",
    "stdio",
    nullptr,
};

std::string ReadText(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// True when the process ended within Wait; reaps it.
bool Reaped(pid_t Pid, std::chrono::milliseconds Wait) {
  // The check comes before the clock, so even a zero Wait looks once. After a true result the
  // process id is used up and must not be waited for or signalled again.
  auto Deadline = std::chrono::steady_clock::now() + Wait;
  do {
    int Status = 0;
    if (waitpid(Pid, &Status, WNOHANG) == Pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < Deadline);
  return false;
}

}  // namespace

BootResult BootInQemu(const std::filesystem::path &Directory, const std::filesystem::path &VariableStore,
                      const std::string &Marker, std::chrono::seconds Limit, MemoryRange Save, MarkerOn Where) {
  BootResult Result;
  std::error_code Error;
  std::filesystem::copy_file(VariableStore, Directory / "vars.fd", std::filesystem::copy_options::overwrite_existing,
                             Error);
  if (Error) {
    Result.Error = "cannot copy the variable store: " + Error.message();
    return Result;
  }
  for (const char *Log : {"debugcon.log", "serial.log", "memory.bin"}) std::filesystem::remove(Directory / Log, Error);

  // A socket rather than a pipe: a write to a QEMU that has gone raises no signal.
  int Monitor[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, Monitor) != 0) {
    Result.Error = "no pipe for the monitor";
    return Result;
  }
  auto Start = std::chrono::steady_clock::now();
  pid_t Pid = fork();
  if (Pid < 0) {
    Result.Error = "fork failed";
    return Result;
  }
  if (Pid == 0) {
    dup2(Monitor[0], STDIN_FILENO);
    close(Monitor[0]);
    close(Monitor[1]);
    if (chdir(Directory.c_str()) != 0) _exit(126);
    int Output = open("qemu.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (Output >= 0) {
      dup2(Output, STDOUT_FILENO);
      dup2(Output, STDERR_FILENO);
    }
    execvp(QemuArguments[0], const_cast<char *const *>(QemuArguments));
    _exit(127);
  }

  close(Monitor[0]);
  bool Exited = false;
  while (std::chrono::steady_clock::now() - Start < Limit) {
    if (Reaped(Pid, std::chrono::milliseconds(100))) {
      Exited = true;
      break;
    }
    const char *Log = Where == MarkerOn::Serial ? "serial.log" : "debugcon.log";
    if (ReadText(Directory / Log).find(Marker) != std::string::npos) {
      Result.MarkerSeen = true;
      break;
    }
  }
  if (Result.MarkerSeen && Save.Size != 0) {
    // The monitor writes the file before it reads its next command.
    std::string Command =
        "pmemsave " + std::to_string(Save.Address) + " " + std::to_string(Save.Size) + " \"memory.bin\"\n";
    if (send(Monitor[1], Command.data(), Command.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(Command.size())) {
      auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < Deadline &&
             std::filesystem::file_size(Directory / "memory.bin", Error) != Save.Size) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    Result.Memory = ReadText(Directory / "memory.bin");
  }
  close(Monitor[1]);
  if (!Exited) {
    kill(Pid, SIGTERM);
    if (!Reaped(Pid, std::chrono::seconds(5))) {
      kill(Pid, SIGKILL);
      Reaped(Pid, std::chrono::seconds(5));
    }
  } else {
    Result.Error = "QEMU ended by itself: " + ReadText(Directory / "qemu.log");
  }
  Result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  Result.Console = ReadText(Directory / "debugcon.log");
  Result.Serial = ReadText(Directory / "serial.log");
  return Result;
}

}  // namespace Ovmf
