/*
 * Judges boards by their own expectations and formats the verdicts. RegressionBoardFiles first
 * turns the paths given into a flat list of files, RegressBoard then loads, runs and judges one of
 * them, and the two formatters turn the collected results into text or JSON. No state is kept
 * between boards: each run starts from a copy of the same options, and a board that fails yields a
 * result rather than an error, so a caller can go on to the next.
 */
#include "Regression.h"

#include <algorithm>
#include <filesystem>

#include "BoardLoader.h"
#include "Report.h"
#include "ToolMain.h"

#include <nlohmann/json.hpp>
#include "JsonKeys.h"

namespace Tools {

// Keeps the order of the arguments and does not remove duplicates, so a file named both directly
// and through its folder is listed twice. The first bad path ends the call, and the files found
// until then are dropped.
Common::Result<std::vector<std::string>> RegressionBoardFiles(const std::vector<std::string> &Paths) {
  std::vector<std::string> Files;
  for (const std::string &Path : Paths) {
    std::error_code Code;
    // The overload with an error code reports failure as false instead of throwing. A path that
    // does not exist thus fails both tests and ends in the error below.
    if (std::filesystem::is_regular_file(Path, Code)) {
      Files.push_back(Path);
      continue;
    }
    if (!std::filesystem::is_directory(Path, Code)) {
      return Common::Error{Common::ErrorKind::Unreadable,
                           "cannot read " + Path + ": no board file or folder of board files"};
    }
    Common::Result<std::vector<std::string>> Listed = BoardFiles::BoardFilesIn(Path);
    if (!Listed) return Listed.Error;
    const std::vector<std::string> &Found = *Listed;
    // Without this error a mistyped folder would add nothing, and a run with no boards would
    // report "0 passed, 0 failed", which looks like success.
    if (Found.empty())
      return Common::Error{Common::ErrorKind::Unreadable, "folder " + Path + " holds no board file (*.toml)"};
    Files.insert(Files.end(), Found.begin(), Found.end());
  }
  return Files;
}

RegressionResult RegressBoard(const std::string &Path, const Simulation::RunRequest &Options) {
  // The values are matched to the struct's fields by position, so reordering RegressionResult
  // means changing this line. Passed starts as false and is set only where a verdict is reached,
  // so an early return counts as a failure.
  RegressionResult Result{Path, false, {}, 0, false, {}};
  Common::Result<BoardFiles::LoadedBoard> Loaded = BoardFiles::LoadBoard(Path);
  if (!Loaded) {
    Result.Refused = true;
    Result.ExitStatus = ExitStatus(Loaded.Error.Kind);
    Result.Difference = "the board file itself is refused (exit status " + std::to_string(Result.ExitStatus) +
                        "), so its [expect] cannot be read: " + Loaded.Error.Message;
    return Result;
  }
  const BoardFiles::Expectations &Expect = Loaded->Description.Expect;
  // Nothing has run at this point, so the result is a failure that still carries exit status 0 and
  // is not marked as refused.
  if (!Expect.Present) {
    Result.Difference = "no [expect] table: the board checks nothing";
    return Result;
  }
  Simulation::RunRequest Request = Options;
  Request.ExitStatusOf = RunExitStatus;  // the [expect] table states the tool's statuses
  Simulation::BoardRun Run;
  if (Common::Status Ran = RunBoard(*Loaded, Request, Run); !Ran) {
    Result.Refused = true;
    Result.ExitStatus = ExitStatus(Ran.Error.Kind);
    // Only the status is compared, since there is no run to hold the other expectations against.
    // If the table states 3 and the refusal maps to 3, the board passes, yet Refused stays true;
    // with another status the refusal's message becomes the difference.
    if (Expect.ExitStatus == Result.ExitStatus) {
      Result.Passed = true;  // refused as the board expects
    } else {
      Result.Difference = "refused (exit status " + std::to_string(Result.ExitStatus) + "): " + Ran.Error.Message;
    }
    return Result;
  }
  Result.ExitStatus = Run.ExitStatus;
  // Stops at the first unmet expectation, so later ones are not reported until it is mended. A
  // list without an unmet entry, even an empty one, passes.
  for (const Simulation::ExpectationResult &Check : Run.Expectations) {
    if (!Check.Met) {
      Result.FirstUnmet = Check;
      Result.Difference = ExpectationLine(Check);
      return Result;
    }
  }
  Result.Passed = true;
  return Result;
}

std::string RegressionJson(const std::vector<RegressionResult> &Results, const std::string &Stopped) {
  nlohmann::ordered_json Boards = nlohmann::ordered_json::array();
  size_t Passed = 0;
  for (const RegressionResult &Result : Results) {
    // Each inner pair starts with a string key, which makes the JSON library build an object
    // rather than an array of arrays. Both arms of a conditional need one type, hence the explicit
    // wrapping of null.
    Boards.push_back({{JsonKey::Board, Result.Board},
                      {JsonKey::Passed, Result.Passed},
                      {JsonKey::ExitStatus, Result.ExitStatus},
                      {JsonKey::Refused, Result.Refused},
                      {JsonKey::Difference,
                       Result.Passed ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(Result.Difference)},
                      {JsonKey::FirstUnmet, Result.FirstUnmet ? Reports::ExpectationJson(*Result.FirstUnmet)
                                                              : nlohmann::ordered_json(nullptr)}});
    Passed += Result.Passed ? 1 : 0;
  }
  nlohmann::ordered_json Document = {{JsonKey::Regression, std::move(Boards)},
                                     {JsonKey::Passed, Passed},
                                     {JsonKey::Failed, Results.size() - Passed},
                                     {JsonKey::Error, nullptr}};
  // The boards judged before the stop remain in the document, and the counts cover only those in
  // Results.
  if (!Stopped.empty())
    Document[JsonKey::Error] = {{JsonKey::ExitCode, ExitStatus(Common::ErrorKind::RunBound)},
                                {JsonKey::Message, Stopped}};
  return Reports::JsonDocument(std::move(Document));
}

Common::TextLines RegressionText(const std::vector<RegressionResult> &Results) {
  Common::TextLines Out;
  size_t Passed = 0;
  for (const RegressionResult &Result : Results) {
    // Both verdict words are padded to six characters so that the board names line up.
    Out.push_back(std::string(Result.Passed ? "pass  " : "FAIL  ") + Result.Board +
                  (Result.Passed ? "" : ": " + Result.Difference));
    Passed += Result.Passed ? 1 : 0;
  }
  Out.push_back(std::to_string(Passed) + " passed, " + std::to_string(Results.size() - Passed) + " failed");
  return Out;
}

}  // namespace Tools
