/*
 * Runs the boardsim command: picks one mode from the request, turns the typed options into a
 * RunRequest and a trace filter, runs one or more boards and writes a report. RunBoardsim first
 * refuses options that the chosen mode would ignore, then hands over to comparison, board listing,
 * expectation suggestion, regression or a plain run. The modes that run images all go through
 * ParseRunRequest, so limits and addresses are checked alike. Bad input travels as ToolError,
 * while the outcome of a finished run comes back as the exit status.
 */
#include "Boardsim.h"

#include <initializer_list>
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
#include "ModuleName.h"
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
  // Zero is refused along with text that does not parse, so a limit of 0 cannot be used to mean no
  // limit.
  if (!Limit || *Limit == 0) throw ToolError{ExitUsage, std::string(Option) + " " + Typed + " is not a positive number"};
  return *Limit;
}

// Budget stays null and CheckExpectations stays true in the result; each mode sets what it needs
// before running.
RunRequest ParseRunRequest(const BoardsimRequest &Request) {
  if (Request.Images.empty()) throw ToolError{ExitUsage, "no image given (see --help)"};
  // Fewer addresses than images is fine, since RunBoard falls back to the board file for the rest.
  // More would leave an address with no image to belong to.
  if (Request.FlashAddresses.size() > Request.Images.size()) {
    throw ToolError{ExitUsage, std::to_string(Request.FlashAddresses.size()) + " --flash-address options for " +
                                   std::to_string(Request.Images.size()) + " images"};
  }
  RunRequest Run;
  Run.Images = Request.Images;
  for (const std::string &Text : Request.FlashAddresses) {
    // The maximum passed to the parser is the largest 32-bit value, so the cast below loses
    // nothing.
    std::optional<uint64_t> Address = Common::ParseNumber(Text, 0xFFFFFFFF);
    if (!Address) {
      throw ToolError{ExitUsage, "--flash-address " + Text + " is not an address below 4 GiB (decimal or 0x hexadecimal)"};
    }
    Run.FlashAddresses.push_back(static_cast<uint32_t>(*Address));
  }
  // Run's own limit goes in as the default, so leaving the option out keeps the emulator's value.
  Run.InstructionLimit = PositiveOption("--instruction-limit", Request.InstructionLimit, Run.InstructionLimit);
  Run.AccessLimit = PositiveOption("--access-limit", Request.AccessLimit, Run.AccessLimit);
  Run.WritableData = Request.WritableData;
  return Run;
}

// The cast keeps 32 bits, so Max must not be above 0xFFFFFFFF. Text that does not parse or exceeds
// Max gives an empty result.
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
      // 0x0106000F has 1 in its top byte, then group 6 and pad 0x000F, so it means the same as
      // 6:15.
      Group = (*Id >> 16) & 0xFF;
      Pad = *Id & 0xFFFF;
    }
    // A valid group with a pad number past its end gets its own message giving the range. The
    // group is tested first because PadCount is asked about that group.
    if (Group && Pad && *Group < GroupCount() && *Pad >= PadCount(*Group)) {
      throw ToolError{ExitUsage, "--pad " + Request.Pad + " is no pad: group " + std::to_string(*Group) + " has pads 0-" +
                                     std::to_string(PadCount(*Group) - 1)};
    }
    // Catches what is left: text that gave no group or pad, an unknown group, and a pad outside
    // the group chosen with --group. With --group 5, a --pad of 6:15 is refused rather than
    // matching nothing.
    if (!Group || !Pad || *Group >= GroupCount() || *Pad >= PadCount(*Group) || (Filter.Group && *Filter.Group != *Group)) {
      throw ToolError{ExitUsage, "--pad " + Request.Pad + " is no pad: give GROUP:PAD (e.g. 6:15) or a server-family "
                                                          "pad id (e.g. 0x0106000F) of a group it belongs to"};
    }
    // --pad alone also sets the group, because a pad number means something only within its group.
    Filter.Group = Group;
    Filter.Pad = Pad;
  }
  return Filter;
}

// The options a mode gives no meaning to: each one given is refused, naming both.
struct GivenOption {
  const char *Name;
  bool Given;
};

// Throws at the first option given in list order, so a command line with several misplaced options
// names one at a time.
void RefuseOptions(const char *Mode, std::initializer_list<GivenOption> Options, const std::string &Instead) {
  for (const GivenOption &Option : Options) {
    if (Option.Given) {
      throw ToolError{ExitUsage, std::string(Option.Name) + " has no meaning with " + Mode + Instead};
    }
  }
}

// Tests the modes in the order RunBoardsim dispatches them, except that regression is tested
// earlier. Each list also refuses the other modes it cannot be combined with, so at most one mode
// is left. A new option has to be added to the list of every mode that would ignore it.
void CheckOptionsApply(const BoardsimRequest &R) {
  if (!R.Compare.empty()) {
    RefuseOptions("--compare",
                  {{"--print-board", R.PrintBoard}, {"--suggest-expect", R.SuggestExpect}, {"--quiet", R.Quiet},
                   {"--ignore-expect", R.IgnoreExpect}, {"--pad", !R.Pad.empty()}, {"--group", !R.Group.empty()},
                   {"--writes", R.WritesOnly}, {"--hide-detection", R.HideDetection}, {"--html", !R.Html.empty()},
                   {"--board (with --regress)", !R.Regress.empty() && !R.BoardPath.empty()}},
                  ": it compares the traffic of two builds, not one run's report");
    // Returns before the --regress test because --compare accepts --regress, which supplies the
    // boards to compare on.
    return;
  }
  if (!R.Regress.empty()) {
    RefuseOptions("--regress",
                  {{"--print-board", R.PrintBoard}, {"--suggest-expect", R.SuggestExpect}, {"--board", !R.BoardPath.empty()},
                   {"--ignore-expect", R.IgnoreExpect}, {"--quiet", R.Quiet}, {"--pad", !R.Pad.empty()},
                   {"--group", !R.Group.empty()}, {"--writes", R.WritesOnly}, {"--hide-detection", R.HideDetection},
                   {"--html", !R.Html.empty()}},
                  ": each board file is run and judged by its own [expect] table, one line each (run one board "
                  "with --board to see or filter its report)");
  }
  if (R.PrintBoard) {
    RefuseOptions("--print-board",
                  {{"--suggest-expect", R.SuggestExpect}, {"an image", !R.Images.empty()},
                   {"--flash-address", !R.FlashAddresses.empty()}, {"--writable-data", R.WritableData},
                   {"--instruction-limit", !R.InstructionLimit.empty()}, {"--access-limit", !R.AccessLimit.empty()},
                   {"--ignore-expect", R.IgnoreExpect}, {"--quiet", R.Quiet}, {"--pad", !R.Pad.empty()},
                   {"--group", !R.Group.empty()}, {"--writes", R.WritesOnly}, {"--hide-detection", R.HideDetection},
                   {"--html", !R.Html.empty()}},
                  ": it prints the board and runs nothing");
  }
  if (R.SuggestExpect) {
    // --writable-data is refused because this mode runs both settings itself.
    RefuseOptions("--suggest-expect",
                  {{"--json", R.Json}, {"--quiet", R.Quiet}, {"--ignore-expect", R.IgnoreExpect},
                   {"--writable-data", R.WritableData}, {"--pad", !R.Pad.empty()},
                   {"--group", !R.Group.empty()}, {"--writes", R.WritesOnly}, {"--hide-detection", R.HideDetection},
                   {"--html", !R.Html.empty()}},
                  ": it runs the board with the data in flash and with writable data and prints the totals lines");
  }
}

// What the board file says that is valid but most likely not meant, on standard error.
void ShowWarnings(const LoadedBoard &Loaded) {
  for (const std::string &Warning : Loaded.Description.Warnings) {
    std::cerr << "boardsim: warning: board " << Common::EscapeText(Loaded.Source) << ", " << Common::EscapeText(Warning)
              << "\n";
  }
}

// Without --board the built-in board file as it is; with one, the board the run would use.
int PrintBoard(const BoardsimRequest &Request) {
  LoadedBoard Loaded = LoadBoard(Request.BoardPath);
  ShowWarnings(Loaded);
  // Sets up a hub and store that are then thrown away, so a board that a run would refuse at
  // set-up is refused here too instead of being printed.
  if (!Request.BoardPath.empty()) {
    Board::HubModel Hub;
    Board::ConfigStore Store;
    if (std::string Problem = SetUpBoard(Loaded.Description, Hub, Store); !Problem.empty()) {
      throw ToolError{ExitBadBoardFile, "board " + Loaded.Source + ": " + Problem};
    }
  }
  std::string Text = Request.BoardPath.empty() ? DefaultBoardText() : EffectiveBoardText(Loaded);
  WriteReport(Request.Json ? BoardJsonReport(Loaded, Text) : Text);
  return ExitSuccess;
}

// Every board file gets a result, including those left over when the shared budget runs out, so
// the report accounts for the whole list.
int Regress(const BoardsimRequest &Request) {
  RunRequest Run = ParseRunRequest(Request);
  RunBudget Budget(Run.InstructionLimit);
  Run.Budget = &Budget;
  std::vector<RegressionResult> Results;
  for (const std::string &File : RegressionBoardFiles(Request.Regress)) {
    // Once the run's budget is spent, the boards left are failed unjudged.
    Results.push_back(Budget.Spent.empty() ? RegressBoard(File, Run)
                                           : RegressionResult{File, false, "not run: " + Budget.Spent});
  }
  std::string Stopped = Budget.Spent.empty() ? "" : "regression stopped: " + Budget.Spent;
  WriteReport(Request.Json ? RegressionJson(Results, Stopped) : RegressionText(Results));
  // Tested before the results, so a spent budget returns ExitRunBound even if a board had already
  // failed.
  if (!Budget.Spent.empty()) {
    WriteErrorLine("boardsim", "regression stopped: " + Budget.Spent);
    return ExitRunBound;
  }
  for (const RegressionResult &Result : Results) {
    if (!Result.Passed) return ExitExpectationUnmet;
  }
  return ExitSuccess;
}

// --compare A B: the board (or every board of --regress) on both builds.
int Compare(const BoardsimRequest &Request) {
  if (Request.Compare.size() != 2) throw ToolError{ExitUsage, "--compare takes two builds: --compare A B"};
  // Images given beside --compare are not run as they stand: they are the names to look for when a
  // build path is a folder.
  BuildImages A = ResolveBuild(Request.Compare[0], Request.Images);
  BuildImages B = ResolveBuild(Request.Compare[1], Request.Images);
  BoardsimRequest Options = Request;
  Options.Images = A.Images;  // only checked here; each side runs its own
  RunRequest Run = ParseRunRequest(Options);
  Run.CheckExpectations = false;  // the builds are judged against each other, not the board's [expect]
  RunBudget Budget(Run.InstructionLimit);  // one bound for every run on both builds
  Run.Budget = &Budget;
  std::vector<Comparison> Results;
  if (Request.Regress.empty()) {
    // CompareBuilds keeps a refusal in its result instead of throwing it. Loading the board here
    // first, with the result dropped, lets a bad board file end the command with its own error.
    LoadBoard(Request.BoardPath);  // a board file that is not valid is refused as in a single run
    Results.push_back(CompareBuilds(Request.BoardPath, A, B, Run));
    // Neither build ran: there is nothing to compare, and saying "same" would hide it.
    if (Results[0].A.Refused && Results[0].B.Refused) throw *Results[0].A.Refused;
    WriteReport(Request.Json ? CompareJson(Results[0]) : CompareText(Results[0]));
  } else {
    for (const std::string &File : RegressionBoardFiles(Request.Regress)) {
      // Unlike Regress, boards after this point get no entry, so the report covers the compared
      // ones only and the stopped line below tells that the list was cut short.
      if (!Budget.Spent.empty()) break;  // the boards left are not compared
      Results.push_back(CompareBuilds(File, A, B, Run));
    }
    WriteReport(Request.Json ? CompareRegressionJson(Results) : CompareRegressionText(Results));
  }
  // Comes before the differences, so an incomplete comparison is not reported as ExitBuildsDiffer.
  if (!Budget.Spent.empty()) {
    WriteErrorLine("boardsim", "comparison stopped: " + Budget.Spent);
    return ExitRunBound;
  }
  for (const Comparison &Result : Results) {
    if (!Result.Same) return ExitBuildsDiffer;
  }
  return ExitSuccess;
}

// The totals of every image of a run with data in flash and of one with writable data, as
// lines for the board's [expect]: under the name the board already uses for the image,
// else the module's name.
int SuggestExpect(const BoardsimRequest &Request) {
  // Run.Budget stays null, so the two runs below do not draw on a common budget.
  RunRequest Run = ParseRunRequest(Request);
  Run.CheckExpectations = false;
  LoadedBoard Loaded = LoadBoard(Request.BoardPath);
  LoadedBoard InFlash = Loaded;
  // Forced on in a copy, because a board that lets stores through would otherwise give writable
  // figures for both runs. The second run needs no such change, as WritableData alone turns the
  // setting off in RunBoard.
  InFlash.Description.Flash.IgnoresStores = true;
  Run.WritableData = false;
  BoardRun Flash, Writable;
  RunBoard(InFlash, Run, Flash);
  Run.WritableData = true;
  RunBoard(Loaded, Run, Writable);
  auto Totals = [](const ImageRun &Image) {
    // An image that never ran gives zero totals; the line added below its totals marks it so the
    // zeros are not taken for a measurement.
    if (!Image.Ran) return TrafficTotals{};
    return TrafficTotals{Image.AccessCount, Image.DeviceIdReadCount, Image.StoreCallCount};
  };
  std::string Out = "# Totals of each image on board " + Loaded.Source +
                    " (data in flash; writable-data: with --writable-data), for its [expect]:\n";
  for (size_t I = 0; I < Flash.Record.Images.size(); ++I) {
    const ImageRun &Image = Flash.Record.Images[I];
    std::string Name(ModuleStem(Image.Name));
    for (const ImageExpectation &Expect : Loaded.Description.Expect.Images) {
      // Keeps the board's own spelling so the printed lines match its existing entry. There is no
      // break, so the last matching entry decides.
      if (SameModule(Expect.Name, Image.Name)) Name = Expect.Name;
    }
    Out += "\n" + TotalsLines(Name, Totals(Image), Totals(Writable.Record.Images.at(I)));
    if (!Image.Ran) Out += "# " + Image.Name + " did not run\n";
  }
  WriteReport(Out);
  return ExitSuccess;
}

}  // namespace

static int Simulate(const BoardsimRequest &Request) {
  RunRequest Run = ParseRunRequest(Request);
  RunBudget Budget(Run.InstructionLimit);
  Run.Budget = &Budget;
  // Parsed before the board is loaded, so a mistyped filter ends the command before anything runs.
  TraceFilter Filter = ParseFilter(Request);
  LoadedBoard Loaded = LoadBoard(Request.BoardPath);
  ShowWarnings(Loaded);
  // The built-in board's expectations are those of boards/server.toml's regression run;
  // a run checks them when it is given the board file.
  bool Check = Loaded.Description.Expect.Present && !Loaded.IsDefault && !Request.IgnoreExpect;
  Run.CheckExpectations = Check;
  BoardRun Result;
  RunBoard(Loaded, Run, Result);

  // A null pointer tells the reports that nothing was judged, which an empty list would not make
  // clear.
  const std::vector<ExpectationResult> *Expectations = Check ? &Result.Expectations : nullptr;
  // The page is not given the filter or the quiet setting; those shape the report on standard
  // output.
  if (!Request.Html.empty()) WriteHtmlFile(Request.Html, HtmlReport(Result.Summary, Result.Record, Result.Hub, Expectations));
  WriteReport(Request.Json ? JsonReport(Result.Summary, Result.Record, Request.Quiet, Expectations, Filter)
                           : TextReport(Result.Summary, Result.Record, Request.Quiet, Expectations, Filter));
  if (Result.Record.Error) WriteErrorLine("boardsim", Result.Record.Error->Message);
  // A run stopped at its bound judged nothing: its own status, whatever the board expects.
  if (!Check || Result.ExitStatus == ExitRunBound) return Result.ExitStatus;
  // With expectations checked, they decide the status instead of the run's own: a run that ended
  // in an error still returns ExitSuccess if all of them are met. The first unmet one gets the
  // error line.
  for (const ExpectationResult &Expectation : Result.Expectations) {
    if (!Expectation.Met) {
      WriteErrorLine("boardsim", "expectation not met: " + ExpectationLine(Expectation));
      return ExitExpectationUnmet;
    }
  }
  return ExitSuccess;
}

int RunBoardsim(const BoardsimRequest &Request) {
  try {
    CheckOptionsApply(Request);
    // Must come before the --regress test, since a comparison over several boards has both options
    // set and would otherwise run as a plain regression.
    if (!Request.Compare.empty()) return Compare(Request);
    if (Request.PrintBoard) return PrintBoard(Request);
    if (Request.SuggestExpect) return SuggestExpect(Request);
    if (!Request.Regress.empty()) return Regress(Request);
    return Simulate(Request);
  } catch (const ToolError &Error) {
    // A script reading --json gets a document even when the input is refused.
    if (Request.Json) WriteReport(JsonErrorReport(Error));
    // Rethrown after the JSON document is written, so the caller still receives the error and its
    // exit code.
    throw;
  }
}

}  // namespace Tools
