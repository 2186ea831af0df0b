#include "Boardsim.h"

#include <iostream>
#include <optional>

#include "BoardLoader.h"
#include "BoardRun.h"
#include "BoardSetup.h"
#include "Compare.h"
#include "EffectiveBoard.h"
#include "EscapeText.h"
#include "ExitCodes.h"
#include "GroupRegisters.h"
#include "HtmlReport.h"
#include "ParseNumber.h"
#include "Regression.h"
#include "Report.h"
#include "ToolMain.h"

namespace Tools {

namespace {

// A limit as typed on the command line: empty keeps Default.
uint64_t PositiveOption(const char *Option, const std::string &Typed, uint64_t Default) {
  if (Typed.empty()) return Default;
  std::optional<uint64_t> Limit = Common::ParseNumber(Typed, UINT64_MAX);
  if (!Limit || *Limit == 0) throw ToolError{ExitUsage, std::string(Option) + " " + Typed + " is not a positive number"};
  return *Limit;
}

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
  Run.InstructionLimit = PositiveOption("--instruction-limit", Request.InstructionLimit, Run.InstructionLimit);
  Run.AccessLimit = PositiveOption("--access-limit", Request.AccessLimit, Run.AccessLimit);
  Run.WritableData = Request.WritableData;
  return Run;
}

std::optional<uint32_t> Number(const std::string &Text, uint64_t Max) {
  std::optional<uint64_t> Value = Common::ParseNumber(Text, Max);
  return Value ? std::optional<uint32_t>(static_cast<uint32_t>(*Value)) : std::nullopt;
}

// --pad GROUP:PAD or a server-family pad id (0x0106000F), --group N.
TraceFilter ParseFilter(const BoardsimRequest &Request) {
  TraceFilter Filter;
  Filter.WritesOnly = Request.WritesOnly;
  Filter.HideDetection = Request.HideDetection;
  if (!Request.Group.empty()) {
    Filter.Group = Number(Request.Group, 0xFF);
    if (!Filter.Group || *Filter.Group >= GroupCount()) {
      throw ToolError{ExitUsage, "--group " + Request.Group + " is no GPIO group (0-" + std::to_string(GroupCount() - 1) + ")"};
    }
  }
  if (!Request.Pad.empty()) {
    size_t Colon = Request.Pad.find(':');
    std::optional<uint32_t> Group, Pad;
    if (Colon != std::string::npos) {
      Group = Number(Request.Pad.substr(0, Colon), 0xFF);
      Pad = Number(Request.Pad.substr(Colon + 1), 0xFFFF);
    } else if (std::optional<uint32_t> Id = Number(Request.Pad, 0xFFFFFFFF); Id && (*Id >> 24) == 1) {
      Group = (*Id >> 16) & 0xFF;
      Pad = *Id & 0xFFFF;
    }
    if (!Group || !Pad || *Group >= GroupCount() || *Pad >= PadCount(*Group) || (Filter.Group && *Filter.Group != *Group)) {
      throw ToolError{ExitUsage, "--pad " + Request.Pad + " is no pad: give GROUP:PAD (e.g. 6:15) or a server-family "
                                                          "pad id (e.g. 0x0106000F) of a group it belongs to"};
    }
    Filter.Group = Group;
    Filter.Pad = Pad;
  }
  return Filter;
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

// --compare A B: the board (or every board of --regress) on both builds. Options that
// shape one run's report have no meaning here and are refused.
int Compare(const BoardsimRequest &Request) {
  if (Request.Compare.size() != 2) throw ToolError{ExitUsage, "--compare takes two builds: --compare A B"};
  const std::pair<bool, const char *> Unfit[] = {
      {Request.PrintBoard, "--print-board"}, {Request.Quiet, "--quiet"}, {Request.IgnoreExpect, "--ignore-expect"},
      {!Request.Pad.empty(), "--pad"},       {!Request.Group.empty(), "--group"}, {Request.WritesOnly, "--writes"},
      {Request.HideDetection, "--hide-detection"}, {!Request.Html.empty(), "--html"}};
  for (const auto &[Given, Option] : Unfit) {
    if (Given) throw ToolError{ExitUsage, std::string(Option) + " does not apply to --compare"};
  }
  if (!Request.Regress.empty() && !Request.BoardPath.empty()) {
    throw ToolError{ExitUsage, "--board does not apply to --regress: the boards come from --regress"};
  }
  BuildImages A = ResolveBuild(Request.Compare[0], Request.Images);
  BuildImages B = ResolveBuild(Request.Compare[1], Request.Images);
  BoardsimRequest Options = Request;
  Options.Images = A.Images;  // only checked here; each side runs its own
  RunRequest Run = ParseRunRequest(Options);
  std::vector<Comparison> Results;
  if (Request.Regress.empty()) {
    LoadBoard(Request.BoardPath);  // a board file that is not valid is refused as in a single run
    Results.push_back(CompareBuilds(Request.BoardPath, A, B, Run));
    // Neither build ran: there is nothing to compare, and saying "same" would hide it.
    if (Results[0].A.Refused && Results[0].B.Refused) throw *Results[0].A.Refused;
    WriteReport(Request.Json ? CompareJson(Results[0]) : CompareText(Results[0]));
  } else {
    for (const std::string &File : RegressionBoardFiles(Request.Regress)) Results.push_back(CompareBuilds(File, A, B, Run));
    WriteReport(Request.Json ? CompareRegressionJson(Results) : CompareRegressionText(Results));
  }
  for (const Comparison &Result : Results) {
    if (!Result.Same) return ExitBuildsDiffer;
  }
  return ExitSuccess;
}

}  // namespace

static int Simulate(const BoardsimRequest &Request) {
  RunRequest Run = ParseRunRequest(Request);
  TraceFilter Filter = ParseFilter(Request);
  LoadedBoard Loaded = LoadBoard(Request.BoardPath);
  BoardRun Result;
  RunBoard(Loaded, Run, Result);

  // The built-in board's expectations are those of boards/server.toml's regression run;
  // a run checks them when it is given the board file.
  bool Check = Loaded.Description.Expect.Present && !Loaded.IsDefault && !Request.IgnoreExpect;
  const std::vector<ExpectationResult> *Expectations = Check ? &Result.Expectations : nullptr;
  if (!Request.Html.empty()) WriteHtmlFile(Request.Html, HtmlReport(Result.Summary, Result.Record, Result.Hub, Expectations));
  WriteReport(Request.Json ? JsonReport(Result.Summary, Result.Record, Request.Quiet, Expectations, Filter)
                           : TextReport(Result.Summary, Result.Record, Request.Quiet, Expectations, Filter));
  if (Result.Record.Error) std::cerr << "boardsim: " << Common::EscapeText(Result.Record.Error->Message) << "\n";
  if (!Check) return Result.ExitStatus;
  for (const ExpectationResult &Expectation : Result.Expectations) {
    if (!Expectation.Met) {
      std::cerr << "boardsim: expectation not met: " << Common::EscapeText(ExpectationLine(Expectation)) << "\n";
      return ExitExpectationUnmet;
    }
  }
  return ExitSuccess;
}

int RunBoardsim(const BoardsimRequest &Request) {
  bool Comparing = !Request.Compare.empty();  // Compare refuses the options it does not take
  if (!Comparing) {
    if (!Request.Html.empty() && (Request.PrintBoard || !Request.Regress.empty())) {
      throw ToolError{ExitUsage, std::string("--html does not apply to ") + (Request.PrintBoard ? "--print-board" : "--regress")};
    }
    if (Request.PrintBoard) return PrintBoard(Request);
    if (!Request.Regress.empty()) return Regress(Request);
  }
  try {
    return Comparing ? Compare(Request) : Simulate(Request);
  } catch (const ToolError &Error) {
    // A script reading --json gets a document even when the input is refused.
    if (Request.Json) WriteReport(JsonErrorReport(Error));
    throw;
  }
}

}  // namespace Tools
