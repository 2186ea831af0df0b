#include "Boardsim.h"

#include <filesystem>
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
#include "RegisterNames.h"
#include "HtmlReport.h"
#include "ModuleName.h"
#include "OutputFiles.h"
#include "ParseNumber.h"
#include "Regression.h"
#include "Report.h"
#include "ToolMain.h"
#include "Utf8.h"

namespace Tools {

namespace {

using Kind = Common::ErrorKind;

// A limit as typed on the command line: empty keeps Default.
Common::Result<uint64_t> PositiveOption(const char *Option, const std::string &Typed, uint64_t Default) {
  if (Typed.empty()) return Default;
  std::optional<uint64_t> Limit = Common::ParseNumber(Typed, UINT64_MAX);
  if (!Limit || *Limit == 0)
    return Common::Error{Kind::Usage, std::string(Option) + " " + Typed + " is not a positive number"};
  return *Limit;
}

Common::Result<Simulation::RunRequest> ParseRunRequest(const BoardsimRequest &Request) {
  if (Request.Images.empty()) return Common::Error{Kind::Usage, "no image given (see --help)"};
  if (Request.FlashAddresses.size() > Request.Images.size()) {
    size_t Images = Request.Images.size();
    return Common::Error{Kind::Usage, std::to_string(Request.FlashAddresses.size()) + " --flash-address options for " +
                                          std::to_string(Images) + (Images == 1 ? " image" : " images") +
                                          ": give at most one per image, each before the image it places"};
  }
  Simulation::RunRequest Run;
  Run.ExitStatusOf = RunExitStatus;
  Run.Images = Request.Images;
  for (const std::string &Text : Request.FlashAddresses) {
    std::optional<uint64_t> Address = Common::ParseNumber(Text, 0xFFFFFFFF);
    if (!Address) {
      return Common::Error{Kind::Usage,
                           "--flash-address " + Text + " is not an address below 4 GiB (decimal or 0x hexadecimal)"};
    }
    Run.FlashAddresses.push_back(static_cast<uint32_t>(*Address));
  }
  Common::Result<uint64_t> Instructions =
      PositiveOption("--instruction-limit", Request.InstructionLimit, Run.InstructionLimit);
  if (!Instructions) return Instructions.Error;
  Run.InstructionLimit = *Instructions;
  Common::Result<uint64_t> Accesses = PositiveOption("--access-limit", Request.AccessLimit, Run.AccessLimit);
  if (!Accesses) return Accesses.Error;
  Run.AccessLimit = *Accesses;
  Run.WritableData = Request.WritableData;
  return Run;
}

std::optional<uint32_t> Number(const std::string &Text, uint64_t Max) {
  std::optional<uint64_t> Value = Common::ParseNumber(Text, Max);
  return Value ? std::optional<uint32_t>(static_cast<uint32_t>(*Value)) : std::nullopt;
}

// --pad GROUP:PAD or a server-family pad id (0x0106000F), --group N.
Common::Result<Reports::TraceFilter> ParseFilter(const BoardsimRequest &Request) {
  Reports::TraceFilter Filter;
  Filter.WritesOnly = Request.WritesOnly;
  Filter.HideDetection = Request.HideDetection;
  if (!Request.Group.empty()) {
    Filter.Group = Number(Request.Group, 0xFF);
    if (!Filter.Group || *Filter.Group >= BoardFiles::GroupCount()) {
      return Common::Error{Kind::Usage, "--group " + Request.Group + " is no GPIO group (0-" +
                                            std::to_string(BoardFiles::GroupCount() - 1) + ")"};
    }
  }
  if (!Request.Pad.empty()) {
    size_t Colon = Request.Pad.find(':');
    std::optional<uint32_t> Group, Pad;
    if (Colon != std::string::npos) {
      Group = Number(Request.Pad.substr(0, Colon), 0xFF);
      Pad = Number(Request.Pad.substr(Colon + 1), 0xFFFF);
    } else if (std::optional<uint32_t> Id = Number(Request.Pad, 0xFFFFFFFF);
               Id && PadFamilyTag(*Id) == ServerFamily.PadTag) {
      Group = (*Id >> 16) & 0xFF;
      Pad = *Id & 0xFFFF;
    }
    if (Group && Pad && *Group < BoardFiles::GroupCount() && *Pad >= BoardFiles::PadCount(*Group)) {
      return Common::Error{Kind::Usage, "--pad " + Request.Pad + " is no pad: group " + std::to_string(*Group) +
                                            " has pads 0-" + std::to_string(BoardFiles::PadCount(*Group) - 1)};
    }
    if (!Group || !Pad || *Group >= BoardFiles::GroupCount() || *Pad >= BoardFiles::PadCount(*Group) ||
        (Filter.Group && *Filter.Group != *Group)) {
      return Common::Error{Kind::Usage, "--pad " + Request.Pad +
                                            " is no pad: give GROUP:PAD (e.g. 6:15) or a server-family "
                                            "pad id (e.g. 0x0106000F) of a group it belongs to"};
    }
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

// The options that shape one run's report, which no mode without such a report takes.
std::vector<GivenOption> ReportViewOptions(const BoardsimRequest &R) {
  return {{"--pad", !R.Pad.empty()},
          {"--group", !R.Group.empty()},
          {"--writes", R.WritesOnly},
          {"--hide-detection", R.HideDetection},
          {"--html", !R.Html.empty()}};
}

Common::Status RefuseOptions(const char *Mode, std::vector<GivenOption> Options, const BoardsimRequest &R,
                             const std::string &Instead) {
  for (const GivenOption &View : ReportViewOptions(R)) Options.push_back(View);
  for (const GivenOption &Option : Options) {
    if (Option.Given) {
      return Common::Error{Kind::Usage, std::string(Option.Name) + " has no meaning with " + Mode + Instead};
    }
  }
  return {};
}

Common::Status CheckOptionsApply(const BoardsimRequest &R) {
  if (!R.Compare.empty()) {
    return RefuseOptions("--compare",
                         {{"--print-board", R.PrintBoard},
                          {"--suggest-expect", R.SuggestExpect},
                          {"--quiet", R.Quiet},
                          {"--ignore-expect", R.IgnoreExpect},
                          {"--board (with --regress)", !R.Regress.empty() && !R.BoardPath.empty()}},
                         R, ": it compares the traffic of two builds, not one run's report");
  }
  Common::Status Applies;
  if (!R.Regress.empty()) {
    Applies =
        RefuseOptions("--regress",
                      {{"--print-board", R.PrintBoard},
                       {"--suggest-expect", R.SuggestExpect},
                       {"--board", !R.BoardPath.empty()},
                       {"--ignore-expect", R.IgnoreExpect},
                       {"--quiet", R.Quiet}},
                      R,
                      ": each board file is run and judged by its own [expect] table, one line each (run one board "
                      "with --board to see or filter its report)");
    if (!Applies) return Applies;
  }
  if (R.PrintBoard) {
    Applies = RefuseOptions("--print-board",
                            {{"--suggest-expect", R.SuggestExpect},
                             {"an image", !R.Images.empty()},
                             {"--flash-address", !R.FlashAddresses.empty()},
                             {"--writable-data", R.WritableData},
                             {"--instruction-limit", !R.InstructionLimit.empty()},
                             {"--access-limit", !R.AccessLimit.empty()},
                             {"--ignore-expect", R.IgnoreExpect},
                             {"--quiet", R.Quiet}},
                            R, ": it prints the board and runs nothing");
    if (!Applies) return Applies;
  }
  if (R.SuggestExpect) {
    Applies = RefuseOptions(
        "--suggest-expect",
        {{"--json", R.Json},
         {"--quiet", R.Quiet},
         {"--ignore-expect", R.IgnoreExpect},
         {"--writable-data", R.WritableData}},
        R, ": it runs the board with the data in flash and with writable data and prints the totals lines");
  }
  return Applies;
}

// What the board file says that is valid but most likely not meant, on standard error.
void ShowWarnings(const BoardFiles::LoadedBoard &Loaded) {
  for (const std::string &Warning : Loaded.Description.Warnings) {
    WriteErrorLine("boardsim", "warning: board " + Loaded.Source + ", " + Warning);
  }
}

// Without --board the built-in board file as it is; with one, the board the run would use.
Common::Status PrintBoard(const BoardsimRequest &Request) {
  Common::Result<BoardFiles::LoadedBoard> Described = BoardFiles::LoadBoard(Request.BoardPath);
  if (!Described) return Described.Error;
  const BoardFiles::LoadedBoard &Loaded = *Described;
  ShowWarnings(Loaded);
  if (!Request.BoardPath.empty()) {
    Board::HubModel Hub;
    Board::ConfigStore Store;
    if (std::string Problem = Simulation::SetUpBoard(Loaded.Description, Hub, Store); !Problem.empty()) {
      return Common::Error{Kind::BadBoardFile, "board " + Loaded.Source + ": " + Problem};
    }
  }
  std::string Text = Request.BoardPath.empty() ? BoardFiles::DefaultBoardText() : Reports::EffectiveBoardText(Loaded);
  return WriteDocument(Request.Json ? Reports::BoardJsonReport(Loaded, Text) : Text);
}

Common::Status Regress(const BoardsimRequest &Request) {
  Common::Result<Simulation::RunRequest> Parsed = ParseRunRequest(Request);
  if (!Parsed) return Parsed.Error;
  Simulation::RunRequest &Run = *Parsed;
  Simulation::RunBudget Budget(Run.InstructionLimit);
  Run.Budget = &Budget;
  Common::Result<std::vector<std::string>> Files = RegressionBoardFiles(Request.Regress);
  if (!Files) return Files.Error;
  std::vector<RegressionResult> Results;
  for (const std::string &File : *Files) {
    // Once the run's budget is spent, the boards left are failed unjudged.
    Results.push_back(Budget.Spent.empty() ? RegressBoard(File, Run)
                                           : RegressionResult{File, false, "not run: " + Budget.Spent, 0, false, {}});
  }
  std::string Stopped = Budget.Spent.empty() ? "" : "regression stopped: " + Budget.Spent;
  if (Common::Status Written =
          Request.Json ? WriteDocument(RegressionJson(Results, Stopped)) : WriteReport(RegressionText(Results));
      !Written) {
    return Written;
  }
  if (!Budget.Spent.empty()) return Common::Error{Kind::RunBound, Stopped};
  for (const RegressionResult &Result : Results) {
    if (!Result.Passed) return Common::Error{Kind::ExpectationUnmet, ""};  // the listing names it
  }
  return {};
}

// --compare A B: the board (or every board of --regress) on both builds.
Common::Status Compare(const BoardsimRequest &Request) {
  if (Request.Compare.size() != 2) return Common::Error{Kind::Usage, "--compare takes two builds: --compare A B"};
  Common::Result<BuildImages> BuildA = ResolveBuild(Request.Compare[0], Request.Images);
  if (!BuildA) return BuildA.Error;
  Common::Result<BuildImages> BuildB = ResolveBuild(Request.Compare[1], Request.Images);
  if (!BuildB) return BuildB.Error;
  const BuildImages &A = *BuildA, &B = *BuildB;
  BoardsimRequest Options = Request;
  Options.Images = A.Images;  // only checked here; each side runs its own
  Common::Result<Simulation::RunRequest> Parsed = ParseRunRequest(Options);
  if (!Parsed) return Parsed.Error;
  Simulation::RunRequest &Run = *Parsed;
  Run.CheckExpectations = false;  // the builds are judged against each other, not the board's [expect]
  Simulation::RunBudget Budget(Run.InstructionLimit);  // one bound for every run on both builds
  Run.Budget = &Budget;
  std::vector<Comparison> Results;
  std::string Cut;  // the board the run's bound stopped, in a regression
  if (Request.Regress.empty()) {
    // A board file that is not valid is refused as in a single run.
    if (Common::Result<BoardFiles::LoadedBoard> Described = BoardFiles::LoadBoard(Request.BoardPath); !Described) {
      return Described.Error;
    }
    Results.push_back(CompareBuilds(Request.BoardPath, A, B, Run));
    // Neither build ran: there is nothing to compare, and saying "same" would hide it.
    if (Results[0].A.Refused && Results[0].B.Refused) return *Results[0].A.Refused;
    if (Common::Status Written =
            Request.Json ? WriteDocument(CompareJson(Results[0])) : WriteReport(CompareText(Results[0]));
        !Written) {
      return Written;
    }
  } else {
    Common::Result<std::vector<std::string>> Files = RegressionBoardFiles(Request.Regress);
    if (!Files) return Files.Error;
    for (const std::string &File : *Files) {
      Comparison Board = CompareBuilds(File, A, B, Run);
      // A board cut by the bound was not compared whole: like the boards after it, it is
      // neither same nor different.
      if (!Budget.Spent.empty()) {
        Cut = File;
        break;
      }
      Results.push_back(Verdict(std::move(Board)));
    }
    if (Common::Status Written =
            Request.Json ? WriteDocument(CompareRegressionJson(Results)) : WriteReport(CompareRegressionText(Results));
        !Written) {
      return Written;
    }
  }
  if (!Budget.Spent.empty()) {
    return Common::Error{Kind::RunBound, "comparison stopped" + (Request.Regress.empty() ? "" : " at board " + Cut) +
                                             ": " + Budget.Spent};
  }
  for (const Comparison &Result : Results) {
    if (!Result.Same) return Common::Error{Kind::BuildsDiffer, ""};  // the report shows where
  }
  return {};
}

// The totals of every image of a run with data in flash and of one with writable data, as
// lines for the board's [expect]: under the name the board already uses for the image,
// else its file name (BoardFiles::ExpectImageName).
Common::Status SuggestExpect(const BoardsimRequest &Request) {
  Common::Result<Simulation::RunRequest> Parsed = ParseRunRequest(Request);
  if (!Parsed) return Parsed.Error;
  Simulation::RunRequest &Run = *Parsed;
  Run.CheckExpectations = false;
  Common::Result<BoardFiles::LoadedBoard> Described = BoardFiles::LoadBoard(Request.BoardPath);
  if (!Described) return Described.Error;
  const BoardFiles::LoadedBoard &Loaded = *Described;
  BoardFiles::LoadedBoard InFlash = Loaded;
  InFlash.Description.Flash.IgnoresStores = true;
  Run.WritableData = false;
  Simulation::BoardRun Flash, Writable;
  if (Common::Status Ran = RunBoard(InFlash, Run, Flash); !Ran) return Ran;
  Run.WritableData = true;
  if (Common::Status Ran = RunBoard(Loaded, Run, Writable); !Ran) return Ran;
  // Totals are an image's that returned: a run that ended early has none to suggest for the
  // image it ended at and those after it.
  for (const Simulation::BoardRun *Ran : {&Flash, &Writable}) {
    if (const std::optional<Common::Error> &Ended = Ran->Record.Error) {
      return Common::Error{Ended->Kind, "no totals to suggest: " + Ended->Message};
    }
  }
  auto Totals = [](const Simulation::ImageRun &Image) {
    return BoardFiles::TrafficTotals{Image.AccessCount, Image.DeviceIdReadCount, Image.StoreCallCount};
  };
  // Lines to paste into the board file: a TOML document of its own, so outside text in it
  // takes TOML's escapes and it goes out as a document, as --print-board does.
  std::string Out = "# Totals of each image on board " + Common::TomlEscaped(Loaded.Source) +
                    " (data in flash; writable-data: with --writable-data), for its [expect]:\n";
  std::vector<std::string> Names;
  for (size_t I = 0; I < Flash.Record.Images.size(); ++I) {
    const Simulation::ImageRun &Image = Flash.Record.Images[I];
    std::string Name = BoardFiles::ExpectImageName(Loaded.Description.Expect, Image.Name);
    // [expect.image] tells images apart by name alone, and a name TOML cannot hold (not
    // UTF-8) would come out escaped as TOML has no escape for.
    for (const std::string &Before : Names) {
      if (BoardFiles::SameModule(Before, Name)) {
        return Common::Error{Kind::Usage, "no totals to suggest: two images are module " +
                                              std::string(BoardFiles::ModuleStem(Name)) +
                                              ", and a board's [expect] tells images apart by name alone"};
      }
    }
    if (!Common::IsUtf8(Name)) {
      return Common::Error{
          Kind::Usage, "no totals to suggest: image name " + Name + " is not UTF-8, which a board file cannot hold"};
    }
    Names.push_back(Name);
    Out += "\n" + TotalsLines(Name, Totals(Image), Totals(Writable.Record.Images.at(I)));
  }
  return WriteDocument(Out);
}

}  // namespace

// The files a run reads, which a file it writes must not replace: the board file, the
// images and the linker maps beside them.
static std::vector<std::filesystem::path> RunInputs(const BoardsimRequest &Request) {
  std::vector<std::filesystem::path> Inputs;
  if (!Request.BoardPath.empty()) Inputs.push_back(Request.BoardPath);
  for (const std::string &Image : Request.Images) {
    Inputs.push_back(Image);
    Inputs.push_back(std::filesystem::path(Image).replace_extension(".map"));
  }
  return Inputs;
}

static Common::Status Simulate(const BoardsimRequest &Request) {
  Common::Result<Simulation::RunRequest> Parsed = ParseRunRequest(Request);
  if (!Parsed) return Parsed.Error;
  Simulation::RunRequest &Run = *Parsed;
  Simulation::RunBudget Budget(Run.InstructionLimit);
  Run.Budget = &Budget;
  Common::Result<Reports::TraceFilter> Filter = ParseFilter(Request);
  if (!Filter) return Filter.Error;
  Common::Result<BoardFiles::LoadedBoard> Described = BoardFiles::LoadBoard(Request.BoardPath);
  if (!Described) return Described.Error;
  const BoardFiles::LoadedBoard &Loaded = *Described;
  ShowWarnings(Loaded);
  // The built-in board's expectations are those of boards/server.toml's regression run;
  // a run checks them when it is given the board file.
  bool Check = Loaded.Description.Expect.Present && !Loaded.IsDefault && !Request.IgnoreExpect;
  Run.CheckExpectations = Check;
  Simulation::BoardRun Result;
  if (Common::Status Ran = RunBoard(Loaded, Run, Result); !Ran) return Ran;

  const std::vector<Simulation::ExpectationResult> *Expectations = Check ? &Result.Expectations : nullptr;
  Reports::ReportModel Model =
      Reports::BuildReportModel(Result.Summary, Result.Record, Result.ExitStatus, Expectations, *Filter, &Result.Hub);
  if (!Request.Html.empty()) {
    std::string Page = Reports::HtmlReport(Model);
    if (Common::Status Written = WriteFiles({{Request.Html, {Page.begin(), Page.end()}}}, RunInputs(Request));
        !Written) {
      return Written;
    }
  }
  if (Common::Status Written = Request.Json ? WriteDocument(Reports::JsonReport(Model, Request.Quiet))
                                            : WriteReport(Reports::TextReport(Model, Request.Quiet));
      !Written) {
    return Written;
  }
  const std::optional<Common::Error> &Ended = Result.Record.Error;
  // A run stopped at its bound judged nothing: its own status, whatever the board expects.
  if (!Check || (Ended && Ended->Kind == Kind::RunBound)) return Ended ? Common::Status(*Ended) : Common::Status();
  if (Ended) WriteErrorLine("boardsim", Ended->Message);  // the board may expect it: the status is the check's
  for (const Simulation::ExpectationResult &Expectation : Result.Expectations) {
    if (!Expectation.Met)
      return Common::Error{Kind::ExpectationUnmet, "expectation not met: " + ExpectationLine(Expectation)};
  }
  return {};
}

Common::Status RunBoardsim(const BoardsimRequest &Request) {
  if (Common::Status Applies = CheckOptionsApply(Request); !Applies) return Applies;
  if (!Request.Compare.empty()) return Compare(Request);
  if (Request.PrintBoard) return PrintBoard(Request);
  if (Request.SuggestExpect) return SuggestExpect(Request);
  if (!Request.Regress.empty()) return Regress(Request);
  return Simulate(Request);
}

}  // namespace Tools
