// The report's sinks, each with its own escapes: a JSON string (JSON's escapes, a stray
// byte as \xNN), text on the HTML page (entities, line breaks), the JSON document's layout
// and keys, the page's file write; and the report model's reading of a store that refused
// the board id.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "HtmlReport.h"
#include "HtmlText.h"
#include "JsonDocument.h"
#include "OutputFiles.h"
#include "PlatformAccess.h"
#include "ReportModel.h"
#include "ToolRunner.h"

namespace {

struct SinkCase {
  const char *Name;
  std::string In;
  std::string Out;
};

void PrintTo(const SinkCase &Case, std::ostream *Out) { *Out << Case.Name; }

class JsonText : public ::testing::TestWithParam<SinkCase> {};

TEST_P(JsonText, TakesJsonsOwnEscapes) { EXPECT_EQ(Reports::JsonString(GetParam().In), GetParam().Out); }

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonText,
    ::testing::Values(SinkCase{"Plain", "StrapReader.efi", "\"StrapReader.efi\""},
                      SinkCase{"QuoteAndBackslash", "a\"b\\x41", "\"a\\\"b\\\\x41\""},
                      SinkCase{"LineBreaksAndTab", "a\nb\r\tc", "\"a\\nb\\r\\tc\""},
                      SinkCase{"EscNulDelete", std::string("\x1B[2J\0\x7F", 6), "\"\\u001B[2J\\u0000\\u007F\""},
                      SinkCase{"C1AndBidi",
                               "\xC2\x9B"
                               "a\xE2\x80\xAE",
                               "\"\\u009Ba\\u202E\""},
                      SinkCase{"Utf8Kept", "caf\xC3\xA9 \xF0\x9F\x94\xA7", "\"caf\xC3\xA9 \xF0\x9F\x94\xA7\""},
                      SinkCase{"NotUtf8", "P\xFF\xE2\x82", "\"P\\\\xFF\\\\xE2\\\\x82\""}),
    [](const auto &Info) { return std::string(Info.param.Name); });

class PageText : public ::testing::TestWithParam<SinkCase> {};

TEST_P(PageText, IsSafeAsElementTextAndAttribute) { EXPECT_EQ(Reports::HtmlText(GetParam().In), GetParam().Out); }

INSTANTIATE_TEST_SUITE_P(Cases, PageText,
                         ::testing::Values(SinkCase{"Plain", "group 6 pad 12", "group 6 pad 12"},
                                           SinkCase{"Markup", "<img src=x>&", "&lt;img src=x&gt;&amp;"},
                                           SinkCase{"Quotes", "a\"b'c", "a&quot;b&#39;c"},
                                           SinkCase{"LineBreak", "DW0\nDW1", "DW0&#10;DW1"},
                                           SinkCase{"TerminalBytes", "\x1B[2J\\\xFF", "\\x1B[2J\\x5C\\xFF"},
                                           SinkCase{"Utf8Kept", "caf\xC3\xA9", "caf\xC3\xA9"}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// The layout is nlohmann's own two-space form, the independent writer here; keys take the
// same escapes as values.
TEST(JsonDocument, LaysOutAsTwoSpaceJsonAndEscapesKeys) {
  nlohmann::ordered_json Plain = {{"a", 1},
                                  {"b", {1, 2}},
                                  {"c", nlohmann::ordered_json::object()},
                                  {"d", nlohmann::ordered_json::array()},
                                  {"e", {{"f", nullptr}, {"g", true}}}};
  EXPECT_EQ(Reports::JsonDocument(Plain), Plain.dump(2) + "\n");
  nlohmann::ordered_json Keyed = {{"a\x1B\xFF", 1}};
  EXPECT_EQ(Reports::JsonDocument(Keyed), "{\n  \"a\\u001B\\\\xFF\": 1\n}\n");
}

// A write of the page that fails after the file was opened (here: the size limit) is an
// error, and leaves neither the page nor its temporary.
TEST(HtmlPage, AWriteThatFailsIsReported) {
  std::string Page = ScratchDirectory() + "/limited.html";
  rlimit Old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Old), 0);
  auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit Small = Old;
  Small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
  Common::Status Written = Tools::WriteFiles({{Page, std::vector<uint8_t>(100000, 'x')}});
  setrlimit(RLIMIT_FSIZE, &Old);
  std::signal(SIGXFSZ, OldHandler);
  EXPECT_FALSE(Written);
  EXPECT_FALSE(std::filesystem::exists(Page));
  for (const auto &Entry : std::filesystem::directory_iterator(ScratchDirectory())) {
    EXPECT_NE(Entry.path().filename().string().rfind(".output", 0), 0u) << "a temporary is left: " << Entry.path();
  }
}

// A Set8 of the board id that the store refused published nothing.
TEST(ReportModel, ARefusedSet8PublishesNothing) {
  Simulation::SimulationRecord Record;
  Simulation::ImageRun Run;
  Run.Name = "StrapReader.efi";
  Run.Ran = true;
  Simulation::Event Set8;
  Set8.Type = Simulation::Event::Kind::StoreCall;
  Set8.Call = {Board::StoreOp::Set8, TokenBoardId, 0x25};
  Set8.Meaning = Simulation::TokenMeaning::BoardId;
  Set8.CallStatus = 0x80000008;  // EFI_WRITE_PROTECTED
  Run.Events.push_back(Set8);
  Record.Images.push_back(Run);
  Record.After.BoardId = 0x05;
  Reports::ReportModel Refused = Reports::BuildReportModel({}, Record, 0, nullptr, {});
  EXPECT_EQ(Refused.Publisher, "board id (token 0x7D): 0x05 (5), written by no image");
  ASSERT_EQ(Refused.Images.size(), 1u);
  EXPECT_EQ(Refused.Images[0].Summary.size(), Reports::ImageColumns().size());  // a cell per column
  Record.Images[0].Events[0].CallStatus = 0;
  Record.After.BoardId = 0x25;
  EXPECT_EQ(Reports::BuildReportModel({}, Record, 0, nullptr, {}).Publisher,
            "board id (token 0x7D): 0x25 (37), published by StrapReader.efi");
}

}  // namespace
