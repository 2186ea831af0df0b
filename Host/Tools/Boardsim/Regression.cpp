/*
 * Turns a list of paths into board files, runs each board on the same images and renders the
 * verdicts as text or JSON. RegressionBoardFiles throws for a bad path, which stops the caller
 * before any board runs, whereas RegressBoard turns a ToolError into a failed or expected result
 * so that the remaining boards can still be run. Both renderers take the verdict from the Passed
 * field alone and count failures as the rest, so they agree on the totals for the same results.
 */
#include "Regression.h"

#include <algorithm>
#include <filesystem>

#include "BoardLoader.h"
#include "EscapeText.h"
#include "Report.h"
#include "ToolMain.h"

#include <nlohmann/json.hpp>
#include "JsonKeys.h"

namespace Tools {

std::vector<std::string> RegressionBoardFiles(const std::vector<std::string> &Paths) {
  std::vector<std::string> Files;
  for (const std::string &Path : Paths) {
    // With an error code the file tests return false instead of throwing, so a path that does not
    // exist falls through both tests and ends in the ToolError below.
    std::error_code Code;
    if (std::filesystem::is_regular_file(Path, Code)) {
      // A file named directly is taken whatever its extension.
      Files.push_back(Path);
      continue;
    }
    if (!std::filesystem::is_directory(Path, Code)) {
      throw Common::ToolError{Common::ExitUnreadable, "cannot read " + Path + ": no board file or folder of board files"};
    }
    std::vector<std::string> Found = BoardFiles::BoardFilesIn(Path);
    if (Found.empty()) throw Common::ToolError{Common::ExitUnreadable, "folder " + Path + " holds no board file (*.toml)"};
    // The order of the arguments is kept and duplicates stay: a file given both by name and
    // through its folder is listed twice.
    Files.insert(Files.end(), Found.begin(), Found.end());
  }
  return Files;
}

RegressionResult RegressBoard(const std::string &Path, const Simulation::RunRequest &Request) {
  RegressionResult Result{Path, false, {}};
  // Declared outside the try so that the board is still there for the run. Loading has a try of
  // its own because a failure there leaves no expectations to compare the status with.
  std::optional<BoardFiles::LoadedBoard> Loaded;
  try {
    Loaded = BoardFiles::LoadBoard(Path);
  } catch (const Common::ToolError &Error) {
    Result.Refused = true;
    Result.ExitStatus = Error.Code;
    Result.Difference = "the board file itself is refused (exit status " + std::to_string(Error.Code) +
                        "), so its [expect] cannot be read: " + Error.Message;
    return Result;
  }
  // This refers into Loaded and is read again in the last catch, so Loaded must not be reset or
  // moved from before the function returns.
  const BoardFiles::Expectations &Expect = Loaded->Description.Expect;
  if (!Expect.Present) {
    Result.Difference = "no [expect] table: the board checks nothing";
    return Result;
  }
  try {
    Simulation::BoardRun Run;
    RunBoard(*Loaded, Request, Run);
    Result.ExitStatus = Run.ExitStatus;
    // The verdict rests on these checks, not on the run's exit status by itself. The first unmet
    // one ends the search, so later ones are not reported; if the list is empty the board passes.
    for (const Simulation::ExpectationResult &Check : Run.Expectations) {
      if (!Check.Met) {
        Result.FirstUnmet = Check;
        Result.Difference = ExpectationLine(Check);
        return Result;
      }
    }
    Result.Passed = true;
  } catch (const Common::ToolError &Error) {
    Result.Refused = true;
    Result.ExitStatus = Error.Code;
    // If the board expects status 4 and RunBoard throws with code 4, the result is both Refused
    // and Passed. With any other code it fails and the message is kept.
    if (Expect.ExitStatus == Error.Code) {
      Result.Passed = true;  // refused as the board expects
    } else {
      Result.Difference = "refused (exit status " + std::to_string(Error.Code) + "): " + Error.Message;
    }
  }
  return Result;
}

std::string RegressionJson(const std::vector<RegressionResult> &Results, const std::string &Stopped) {
  nlohmann::ordered_json Boards = nlohmann::ordered_json::array();
  size_t Passed = 0;
  for (const RegressionResult &Result : Results) {
    Boards.push_back({{JsonKey::Board, Common::EscapeText(Result.Board)},
                      {JsonKey::Passed, Result.Passed},
                      {JsonKey::ExitStatus, Result.ExitStatus},
                      {JsonKey::Refused, Result.Refused},
                      {JsonKey::Difference, Result.Passed ? nlohmann::ordered_json(nullptr)
                                                   : nlohmann::ordered_json(Common::EscapeText(Result.Difference))},
                      {JsonKey::FirstUnmet, Result.FirstUnmet ? Reports::ExpectationJson(*Result.FirstUnmet) : nlohmann::ordered_json(nullptr)}});
    Passed += Result.Passed ? 1 : 0;
  }
  // The error key is entered as null from the start, so readers find it in every document. Five
  // results of which three passed give passed 3 and failed 2.
  nlohmann::ordered_json Document = {{JsonKey::Regression, std::move(Boards)},
                                     {JsonKey::Passed, Passed},
                                     {JsonKey::Failed, Results.size() - Passed},
                                     {JsonKey::Error, nullptr}};
  // Assigning to the existing key replaces the null in place, so the key order does not change.
  if (!Stopped.empty()) Document[JsonKey::Error] = {{JsonKey::ExitCode, Common::ExitRunBound}, {JsonKey::Message, Common::EscapeText(Stopped)}};
  return Reports::JsonDocument(std::move(Document));
}

// A failing board's line reads like "FAIL  a.toml: no [expect] table: the board checks nothing"; a
// passing one ends after the name. An empty list still gives "0 passed, 0 failed".
std::string RegressionText(const std::vector<RegressionResult> &Results) {
  std::string Out;
  size_t Passed = 0;
  for (const RegressionResult &Result : Results) {
    Out += std::string(Result.Passed ? "pass  " : "FAIL  ") + Common::EscapeText(Result.Board) +
           (Result.Passed ? "" : ": " + Common::EscapeText(Result.Difference)) + "\n";
    Passed += Result.Passed ? 1 : 0;
  }
  Out += std::to_string(Passed) + " passed, " + std::to_string(Results.size() - Passed) + " failed\n";
  return Out;
}

}  // namespace Tools
