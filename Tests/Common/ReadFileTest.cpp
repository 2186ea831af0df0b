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
  std::string Content, Error;
  ASSERT_TRUE(Common::ReadTextFile(Write("four", "abcd"), 4, Content, Error)) << Error;
  EXPECT_EQ(Content, "abcd");
  EXPECT_FALSE(Common::ReadTextFile(Write("five", "abcde"), 4, Content, Error));
  EXPECT_EQ(Error, "it is larger than 4 bytes");
  EXPECT_TRUE(Content.empty());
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
  std::vector<uint8_t> Content;
  std::string Error;
  EXPECT_FALSE(Common::ReadFile(Path, Common::ImageFileLimit, Content, Error));
  EXPECT_THAT(Error, HasSubstr(GetParam().Error));
  EXPECT_TRUE(Content.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ReadFileRefusal,
    ::testing::Values(Refused{"DevZero", "/dev/zero", "not a regular file"},
                      Refused{"Fifo", nullptr, "not a regular file"},  // with no writer: would block
                      Refused{"Directory", "/", "it is a directory"},
                      Refused{"Missing", "/nonexistent/file", "No such file or directory"},
                      // A regular file of size 0 whose reads fail: an error, not an empty file.
                      Refused{"ProcSelfMem", "/proc/self/mem", "read error"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// Files in /proc say they hold 0 bytes; what they hold is read all the same.
TEST_F(ReadFileTest, ReadsPastASizeOfZero) {
  std::string Content, Error;
  ASSERT_TRUE(Common::ReadTextFile("/proc/self/status", 1 << 20, Content, Error)) << Error;
  EXPECT_THAT(Content, HasSubstr("Name:"));
}

}  // namespace
