// The writer every tool writes its files with (fwpack's set, boardsim --html's page):
// however a run ends, the folder holds the old set or the new set whole and nothing
// else; a run killed outright is finished or undone by the next.
#include <gtest/gtest.h>

#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "OutputFiles.h"
#include "PackagedFiles.h"

namespace {

using namespace PackagingTests;
namespace fs = std::filesystem;

std::vector<std::string> Entries(const fs::path &Folder) {
  std::vector<std::string> Names;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Folder)) Names.push_back(Entry.path().filename());
  std::sort(Names.begin(), Names.end());
  return Names;
}

// The set a test replaces: A and B there before, New not.
struct OldSet {
  explicit OldSet(const fs::path &Folder) {
    WriteFileBytes(Folder / "A.ffs", {0x01});
    WriteFileBytes(Folder / "B.ffs", {0x02});
  }
};

std::vector<Tools::OutputFile> NewSet(const fs::path &Folder) {
  return {{Folder / "A.ffs", {0xA1}}, {Folder / "New.inf", {0xA2}}, {Folder / "B.ffs", {0xA3}}};
}

void ExpectOldSet(const fs::path &Folder) {
  EXPECT_EQ(Entries(Folder), (std::vector<std::string>{"A.ffs", "B.ffs"}));
  EXPECT_EQ(ReadFileBytes(Folder / "A.ffs"), ByteVector{0x01});
  EXPECT_EQ(ReadFileBytes(Folder / "B.ffs"), ByteVector{0x02});
}

void ExpectNewSet(const fs::path &Folder) {
  EXPECT_EQ(Entries(Folder), (std::vector<std::string>{"A.ffs", "B.ffs", "New.inf"}));
  EXPECT_EQ(ReadFileBytes(Folder / "A.ffs"), ByteVector{0xA1});
  EXPECT_EQ(ReadFileBytes(Folder / "New.inf"), ByteVector{0xA2});
  EXPECT_EQ(ReadFileBytes(Folder / "B.ffs"), ByteVector{0xA3});
}

// What a child process that ran Body ended with: its exit status, or 128 + the signal.
int InChild(const std::function<void()> &Body) {
  pid_t Child = ::fork();
  if (Child == 0) {
    Body();
    ::_exit(0);
  }
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  return WIFSIGNALED(Status) ? 128 + WTERMSIG(Status) : WEXITSTATUS(Status);
}

// The rename hooks run in a child: the third rename of the set (New's into place, after
// A's two) meets a signal.
int RenameThenTerminate(int Dir, const char *From, const char *To) {
  static int Calls = 0;
  if (++Calls == 3) ::kill(::getpid(), SIGTERM);
  return Tools::RenameInFolder(Dir, From, To);
}

int RenameThenKilled(int Dir, const char *From, const char *To) {
  static int Calls = 0;
  if (++Calls == 3) ::kill(::getpid(), SIGKILL);
  return Tools::RenameInFolder(Dir, From, To);
}

// SIGTERM or SIGINT in the middle of the renames waits for the last of them: the run
// ends by the signal with the new set in place, whole.
TEST(OutputFiles, ASignalMidwayEndsTheRunWithTheNewSetWhole) {
  ScratchDirectory Out;
  OldSet Old(Out.Path);
  int Ended = InChild([&] {
    if (!Tools::WriteFiles(NewSet(Out.Path), {}, RenameThenTerminate)) ::_exit(16);
  });
  EXPECT_EQ(Ended, 128 + SIGTERM);
  ExpectNewSet(Out.Path);
}

// A run killed outright leaves its journal; the next run into the folder undoes the
// renames first (A back, New gone), then writes its own file.
TEST(OutputFiles, ARunKilledOutrightIsUndoneByTheNext) {
  ScratchDirectory Out;
  OldSet Old(Out.Path);
  int Ended = InChild([&] { (void)Tools::WriteFiles(NewSet(Out.Path), {}, RenameThenKilled); });
  ASSERT_EQ(Ended, 128 + SIGKILL);
  EXPECT_TRUE(fs::exists(Out.Path / Tools::JournalRenaming));
  EXPECT_GT(Entries(Out.Path).size(), 3u) << "the renames stopped halfway";

  ASSERT_TRUE(Tools::WriteFiles({{Out.Path / "Other.te", {0x7E}}}));
  EXPECT_EQ(Entries(Out.Path), (std::vector<std::string>{"A.ffs", "B.ffs", "Other.te"}));
  EXPECT_EQ(ReadFileBytes(Out.Path / "A.ffs"), ByteVector{0x01});
  EXPECT_EQ(ReadFileBytes(Out.Path / "B.ffs"), ByteVector{0x02});
}

// A run killed while it wrote its journal left part of it: nothing else was done yet, so
// the next run removes it and goes on.
TEST(OutputFiles, AJournalCutShortIsRemoved) {
  for (const char *Left : {"", "outp", "outputs journal", "outputs journal\n2e4e6577"}) {
    SCOPED_TRACE(Left);
    ScratchDirectory Out;
    OldSet Old(Out.Path);
    std::string Text = Left;
    WriteFileBytes(Out.Path / Tools::JournalWriting, ByteVector(Text.begin(), Text.end()));
    ASSERT_TRUE(Tools::WriteFiles(NewSet(Out.Path)));
    ExpectNewSet(Out.Path);
  }
}

// A journal the user's own runs did not leave is not followed: a link, or a file with a
// second name (in a folder others write to, someone else's journal could name the user's
// files to be removed). Nothing is written, and it stays for the user to look at.
TEST(OutputFiles, AJournalThatIsNotTheUsersOwnIsRefused) {
  for (bool Linked : {false, true}) {
    SCOPED_TRACE(Linked ? "hard link" : "symbolic link");
    ScratchDirectory Out;
    OldSet Old(Out.Path);
    WriteFileBytes(Out.Path / "elsewhere", {'x'});
    if (Linked) {
      fs::create_hard_link(Out.Path / "elsewhere", Out.Path / Tools::JournalRenaming);
    } else {
      fs::create_symlink(Out.Path / "elsewhere", Out.Path / Tools::JournalRenaming);
    }
    Common::Status Written = Tools::WriteFiles(NewSet(Out.Path));
    ASSERT_FALSE(Written);
    EXPECT_EQ(Written.Error.Kind, Common::ErrorKind::CannotWrite);
    EXPECT_NE(Written.Error.Message.find(".outputs-renaming is not a journal of this user's runs"), std::string::npos)
        << Written.Error.Message;
    EXPECT_EQ(ReadFileBytes(Out.Path / "A.ffs"), ByteVector{0x01});
    EXPECT_FALSE(fs::exists(Out.Path / "New.inf"));
  }
}

// A temporary that cannot be written whole (a full disk; here the file size limit, which
// fails a write the same way) is removed with the others: nothing is left beside the set.
TEST(OutputFiles, ATemporaryThatCannotBeWrittenIsRemoved) {
  ScratchDirectory Out;
  OldSet Old(Out.Path);
  int Ended = InChild([&] {
    struct rlimit Limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &Limit);
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    std::vector<Tools::OutputFile> Files = NewSet(Out.Path);
    Files[2].Bytes.assign(8192, 0xB0);
    Common::Status Written = Tools::WriteFiles(Files);
    ::_exit(!Written && Written.Error.Message.find("cannot write " + (Out.Path / "B.ffs").string()) == 0 ? 16 : 1);
  });
  EXPECT_EQ(Ended, 16);
  ExpectOldSet(Out.Path);
}

// Two runs into one folder at once take turns: every set in place is one run's, whole,
// and no run fails because another holds a temporary of the same name.
TEST(OutputFiles, RunsIntoOneFolderAtOnceTakeTurns) {
  ScratchDirectory Out;
  std::atomic<int> Failures{0};
  auto Writer = [&](uint8_t Mark) {
    for (int I = 0; I < 20; ++I) {
      std::vector<Tools::OutputFile> Files = {{Out.Path / "A.ffs", ByteVector(1 << 18, Mark)},
                                              {Out.Path / "B.ffs", ByteVector(1 << 18, Mark)}};
      if (!Tools::WriteFiles(Files)) ++Failures;
    }
  };
  std::thread First(Writer, 0x11), Second(Writer, 0x22);
  First.join();
  Second.join();
  EXPECT_EQ(Failures, 0);
  EXPECT_EQ(ReadFileBytes(Out.Path / "A.ffs"), ReadFileBytes(Out.Path / "B.ffs"));
  EXPECT_EQ(Entries(Out.Path), (std::vector<std::string>{"A.ffs", "B.ffs"}));
}

// Run by another user than the one who owns a target (as root, the child becomes nobody;
// otherwise skipped). The backup is a rename, never a hard link: under protected hard
// links (Debian's default) linking another user's file fails where a rename works. In a
// sticky folder that rename fails too, before anything moved: nothing is left, as said.
TEST(OutputFiles, AnotherUsersTargetIsRenamedAsideOrLeftWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file as another user";
  constexpr uid_t Nobody = 65534;
  char Template[] = "/tmp/output-owners-XXXXXX";
  ASSERT_NE(::mkdtemp(Template), nullptr);
  fs::path Root = Template;
  fs::permissions(Root, fs::perms(0755));
  auto AsNobody = [](const std::vector<Tools::OutputFile> &Files, const std::string &Expected) {
    return InChild([&] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0) ::_exit(126);
      Common::Status Written = Tools::WriteFiles(Files);
      if (Expected.empty()) ::_exit(Written ? 0 : 1);
      ::_exit(!Written && Written.Error.Message.find(Expected) != std::string::npos ? 16 : 2);
    });
  };
  for (bool Sticky : {false, true}) {
    SCOPED_TRACE(Sticky ? "sticky folder" : "folder anyone may write");
    fs::path Folder = Root / (Sticky ? "sticky" : "open");
    fs::create_directory(Folder);
    fs::permissions(Folder, fs::perms(Sticky ? 01777 : 0777));
    WriteFileBytes(Folder / "A.ffs", {0x01});  // root's
    std::vector<Tools::OutputFile> Files = {{Folder / "New.inf", {0xA2}}, {Folder / "A.ffs", {0xA1}}};
    if (Sticky) {
      EXPECT_EQ(AsNobody(Files, "cannot keep " + (Folder / "A.ffs").string() +
                                    " while replacing it: Operation not "
                                    "permitted (no file is changed)"),
                16);
      EXPECT_EQ(Entries(Folder), std::vector<std::string>{"A.ffs"});
      EXPECT_EQ(ReadFileBytes(Folder / "A.ffs"), ByteVector{0x01});
    } else {
      EXPECT_EQ(AsNobody(Files, ""), 0);
      EXPECT_EQ(Entries(Folder), (std::vector<std::string>{"A.ffs", "New.inf"}));
      EXPECT_EQ(ReadFileBytes(Folder / "A.ffs"), ByteVector{0xA1});
    }
  }
  fs::remove_all(Root);
}

}  // namespace
