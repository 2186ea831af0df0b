#include "Boardsim.h"

#include <iostream>
#include <optional>

#include "BoardLoader.h"
#include "BoardRun.h"
#include "BoardSetup.h"
#include "EffectiveBoard.h"
#include "ExitCodes.h"
#include "ParseNumber.h"
#include "Regression.h"
#include "Report.h"
#include "ToolMain.h"

namespace Tools {

namespace {

RunRequest ParseRunRequest(const BoardsimRequest &Request) {
  if (Request.Images.empty()) throw ToolError{ExitUsage, "no image given (see --help)"};
  if (Request.FlashAddresses.size() > Request.Images.size()) {
    throw ToolError{ExitUsage, std::to_string(Request.FlashAddresses.size()) + " --flash-address options for " +
                                   std::to_string(Request.Images.size()) + " images"};
  }
  RunRequest Run;
  Run.Images = Request.Images;
  for (const std::string &Text : Request.FlashAddresses) {
    std::optional<uint64_t> Address = Common::ParseNumber(Text, 0xFFFFFFFF);
    if (!Address) {
      throw ToolError{ExitUsage, "--flash-address " + Text + " is not an address below 4 GiB (decimal or 0x hexadecimal)"};
    }
    Run.FlashAddresses.push_back(static_cast<uint32_t>(*Address));
  }
  if (!Request.InstructionLimit.empty()) {
    std::optional<uint64_t> Limit = Common::ParseNumber(Request.InstructionLimit, UINT64_MAX);
    if (!Limit || *Limit == 0) {
      throw ToolError{ExitUsage, "--instruction-limit " + Request.InstructionLimit + " is not a positive number"};
    }
    Run.InstructionLimit = *Limit;
  }
  Run.WritableData = Request.WritableData;
  return Run;
}

// Without --board the built-in board file as it is; with one, the board the run would use.
int PrintBoard(const BoardsimRequest &Request) {
  if (Request.BoardPath.empty()) {
    WriteReport(DefaultBoardText());
    return ExitSuccess;
  }
  LoadedBoard Loaded = LoadBoard(Request.BoardPath);
  Board::HubModel Hub;
  Board::ConfigStore Store;
  if (std::string Problem = SetUpBoard(Loaded.Description, Hub, Store); !Problem.empty()) {
    throw ToolError{ExitBadBoardFile, "board " + Loaded.Source + ": " + Problem};
  }
  WriteReport(EffectiveBoardText(Loaded));
  return ExitSuccess;
}

int Regress(const BoardsimRequest &Request) {
  RunRequest Run = ParseRunRequest(Request);
  std::vector<RegressionResult> Results;
  for (const std::string &File : RegressionBoardFiles(Request.Regress)) Results.push_back(RegressBoard(File, Run));
  WriteReport(RegressionText(Results));
  for (const RegressionResult &Result : Results) {
    if (!Result.Passed) return ExitExpectationUnmet;
  }
  return ExitSuccess;
}

}  // namespace

int RunBoardsim(const BoardsimRequest &Request) {
  if (Request.PrintBoard) return PrintBoard(Request);
  if (!Request.Regress.empty()) return Regress(Request);
  RunRequest Run = ParseRunRequest(Request);
  LoadedBoard Loaded = LoadBoard(Request.BoardPath);
  BoardRun Result;
  RunBoard(Loaded, Run, Result);

  // The built-in board's expectations are those of boards/server.toml's regression run;
  // a run checks them when it is given the board file.
  bool Check = Loaded.Description.Expect.Present && !Loaded.IsDefault && !Request.IgnoreExpect;
  const std::vector<ExpectationResult> *Expectations = Check ? &Result.Expectations : nullptr;
  WriteReport(Request.Json ? JsonReport(Result.Summary, Result.Record, Request.Quiet, Expectations)
                           : TextReport(Result.Summary, Result.Record, Request.Quiet, Expectations));
  if (Result.Record.Error) std::cerr << "boardsim: " << Result.Record.Error->Message << "\n";
  if (!Check) return Result.ExitStatus;
  for (const ExpectationResult &Expectation : Result.Expectations) {
    if (!Expectation.Met) {
      std::cerr << "boardsim: expectation not met: " << ExpectationLine(Expectation) << "\n";
      return ExitExpectationUnmet;
    }
  }
  return ExitSuccess;
}

}  // namespace Tools
