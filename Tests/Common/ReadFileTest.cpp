// What the tools read from a path anyone may give: regular files within a limit, with
// every I/O error reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ReadFile.h"

using ::testing::HasSubstr;

namespace {

class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = std::filesystem::temp_directory_path() / ("InputFileTest." + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::string Write(const std::string &Name, const std::string &Text) {
    std::ofstream(Dir / Name, std::ios::binary) << Text;
    return (Dir / Name).string();
  }
  std::filesystem::path Dir;
};

TEST_F(ReadFileTest, ReadsARegularFileUpToItsLimit) {
  Common::Result<std::string> Four = Common::ReadTextFile(Write("four", "abcd"), 4);
  ASSERT_TRUE(Four) << Four.Error.Message;
  EXPECT_EQ(*Four, "abcd");
  Common::Result<std::string> Five = Common::ReadTextFile(Write("five", "abcde"), 4);
  ASSERT_FALSE(Five);
  EXPECT_EQ(Five.Error.Kind, Common::ErrorKind::Unreadable);
  EXPECT_EQ(Five.Error.Message, "it is larger than 4 bytes");
}

struct Refused {
  const char *Name;
  const char *Path;  // nullptr: made by the test
  const char *Error;
};

class ReadFileRefusal : public ReadFileTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(ReadFileRefusal, EndsWithOneReason) {
  std::string Path = GetParam().Path ? GetParam().Path : (Dir / "fifo").string();
  if (GetParam().Path == nullptr) ASSERT_EQ(mkfifo(Path.c_str(), 0600), 0);
  Common::Result<std::vector<uint8_t>> Content = Common::ReadFile(Path, Common::ImageFileLimit);
  ASSERT_FALSE(Content);
  EXPECT_EQ(Content.Error.Kind, Common::ErrorKind::Unreadable);
  EXPECT_THAT(Content.Error.Message, HasSubstr(GetParam().Error));
}

INSTANTIATE_TEST_SUITE_P(Paths, ReadFileRefusal,
                         ::testing::Values(Refused{"DevZero", "/dev/zero", "not a regular file"},
                                           Refused{"Fifo", nullptr,
                                                   "not a regular file"},  // with no writer: would block
                                           Refused{"Directory", "/", "it is a directory"},
                                           Refused{"Missing", "/nonexistent/file", "No such file or directory"},
                                           // A regular file of size 0 whose reads fail: an error, not an empty file.
                                           Refused{"ProcSelfMem", "/proc/self/mem", "read error"}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Files in /proc say they hold 0 bytes; what they hold is read all the same.
TEST_F(ReadFileTest, ReadsPastASizeOfZero) {
  Common::Result<std::string> Content = Common::ReadTextFile("/proc/self/status", 1 << 20);
  ASSERT_TRUE(Content) << Content.Error.Message;
  EXPECT_THAT(*Content, HasSubstr("Name:"));
}

}  // namespace
