#include "Compare.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "ExitCodes.h"
#include "Hex.h"
#include "ImageLoader.h"
#include "JsonDocument.h"
#include "JsonKeys.h"
#include "Report.h"
#include "ReportJson.h"

namespace Tools {

namespace {

using Common::Hex;
using Common::TextLines;
using Json = nlohmann::ordered_json;

// Upper limit on the events shown ahead of the first difference; an image that differs earlier has
// fewer to show.
constexpr size_t ContextEvents = 4;

// A side's run while it is compared: its record, none when it was refused.
struct SideRecord {
  SideRun Side;
  Simulation::BoardRun Run;
};

const std::vector<Simulation::ImageRun> &ImagesOf(const SideRecord &Side) {
  static const std::vector<Simulation::ImageRun> None;
  return Side.Side.Refused ? None : Side.Run.Record.Images;
}

// The events an image at Index made, none when the build has no such image or it never ran.
const std::vector<Simulation::Event> &EventsAt(const SideRecord &Side, size_t Index) {
  static const std::vector<Simulation::Event> None;
  const std::vector<Simulation::ImageRun> &Images = ImagesOf(Side);
  return Index < Images.size() && Images[Index].Ran ? Images[Index].Events : None;
}

std::vector<Simulation::Event> StoreCallsOf(const std::vector<Simulation::Event> &Events) {
  std::vector<Simulation::Event> Calls;
  for (const Simulation::Event &Entry : Events) {
    if (Entry.Type == Simulation::Event::Kind::StoreCall) Calls.push_back(Entry);
  }
  return Calls;
}

std::optional<ImageFigures> FiguresAt(const SideRecord &Side, size_t Index) {
  const std::vector<Simulation::ImageRun> &Images = ImagesOf(Side);
  if (Index >= Images.size()) return std::nullopt;
  const Simulation::ImageRun &Run = Images[Index];
  ImageFigures Figures;
  Figures.Name = Run.Name;
  if (!Run.Ran) {
    Figures.Outcome = "not run";
    return Figures;
  }
  Figures.Outcome = Emulator::Describe(Run.Dispatch.Result);
  if (Run.Dispatch.Completed()) Figures.Status = Run.Dispatch.Status;
  Figures.Instructions = Run.Dispatch.ImageInstructions;
  Figures.Stack = Run.Dispatch.MaxStackDepth;
  Figures.Accesses = Run.AccessCount;
  Figures.StoreCalls = Run.StoreCallCount;
  return Figures;
}

// Whether two images ended alike: the same outcome and entry status. Figures do not count.
bool SameOutcome(const std::optional<ImageFigures> &A, const std::optional<ImageFigures> &B) {
  // Two absent images count as alike; an absent one never matches a present one.
  if (!A || !B) return !A && !B;
  return A->Outcome == B->Outcome && A->Status == B->Status;
}

std::vector<RegisterDifference> RegisterDifferences(const SideRecord &A, const SideRecord &B) {
  std::map<uint32_t, RegisterDifference> ByAddress;
  if (!A.Side.Refused) {
    for (const Simulation::RegisterState &R : A.Run.Record.End.Registers) {
      ByAddress[R.Address].Address = R.Address;
      ByAddress[R.Address].Where = R.Where;
      ByAddress[R.Address].A = R.After;
    }
  }
  if (!B.Side.Refused) {
    for (const Simulation::RegisterState &R : B.Run.Record.End.Registers) {
      ByAddress[R.Address].Address = R.Address;
      ByAddress[R.Address].Where = R.Where;
      ByAddress[R.Address].B = R.After;
    }
  }
  std::vector<RegisterDifference> Differences;
  for (const auto &[Address, Difference] : ByAddress) {
    if (Difference.A != Difference.B) Differences.push_back(Difference);
  }
  return Differences;
}

SideRecord RunSide(const Common::Result<BoardFiles::LoadedBoard> &Board, const BuildImages &Build,
                   Simulation::RunRequest Options) {
  SideRecord Record;
  SideRun &Side = Record.Side;
  if (!Board) {
    Side.Refused = Board.Error;
  } else {
    Options.Images = Build.Images;
    Options.ExitStatusOf = RunExitStatus;
    if (Common::Status Ran = RunBoard(*Board, Options, Record.Run); !Ran) Side.Refused = Ran.Error;
  }
  Side.ExitStatus = Side.Refused ? ExitStatus(Side.Refused->Kind) : Record.Run.ExitStatus;
  return Record;
}

std::string SideLabel(char Side) { return std::string(1, Side); }

std::string FiguresText(const std::optional<ImageFigures> &F) {
  if (!F) return "no such image";
  if (F->Outcome == "not run") return "not run";
  return F->Outcome + (F->Status ? " " + Hex(*F->Status, 8) : std::string()) + ", " + std::to_string(F->Instructions) +
         " instructions, " + std::to_string(F->Stack) + " bytes of stack, " + std::to_string(F->Accesses) +
         " accesses, " + std::to_string(F->StoreCalls) + " store calls";
}

std::string EventOrNone(const std::optional<Simulation::Event> &Entry, const char *None) {
  return Entry ? Reports::EventLine(*Entry) : std::string(None);
}

// The same on one line of a regression listing: the report's column padding folded.
std::string CompactEvent(const std::optional<Simulation::Event> &Entry) {
  std::string Line = EventOrNone(Entry, "(ends)"), Out;
  for (char C : Line) {
    // A space is dropped when the last character kept is also a space, so a run of them shrinks to
    // one. The test for an empty Out must come before back(), which is undefined on an empty
    // string.
    if (C != ' ' || Out.empty() || Out.back() != ' ') Out += C;
  }
  return Out;
}

// "image 2 (PadArm.efi)", or with both names where the builds' images there differ:
// "image 1 (A PadArm.efi, B StrapReader.efi)".
std::string ImageName(const Comparison &Result, size_t Index) {
  const ImagePair *Pair = Index < Result.Images.size() ? &Result.Images[Index] : nullptr;
  auto NameOf = [](const std::optional<ImageFigures> &F) { return F ? F->Name : std::string("no image"); };
  std::string A = Pair ? NameOf(Pair->A) : std::string(), B = Pair ? NameOf(Pair->B) : std::string();
  return "image " + std::to_string(Index + 1) + " (" + (A == B ? A : "A " + A + ", B " + B) + ")";
}

// "image 1 (StrapReader.efi), access 12: A R32 ... / B W32 ..." for a regression line.
std::string FirstDifferenceLine(const Comparison &Result) {
  if (Result.A.Refused || Result.B.Refused) {
    auto Side = [](const SideRun &S) {
      return S.Refused ? "refused (exit status " + std::to_string(S.ExitStatus) + ")"
                       : "ran (exit status " + std::to_string(S.ExitStatus) + ")";
    };
    return "A " + Side(Result.A) + ", B " + Side(Result.B);
  }
  if (Result.First) {
    const EventDifference &D = *Result.First;
    return ImageName(Result, D.Image) + " event " + std::to_string(D.Ordinal + 1) + ": A " + CompactEvent(D.A) +
           " | B " + CompactEvent(D.B);
  }
  for (size_t I = 0; I < Result.Images.size(); ++I) {
    if (!SameOutcome(Result.Images[I].A, Result.Images[I].B)) {
      return ImageName(Result, I) + ": A " + FiguresText(Result.Images[I].A) + " | B " +
             FiguresText(Result.Images[I].B);
    }
  }
  return "exit status A " + std::to_string(Result.A.ExitStatus) + ", B " + std::to_string(Result.B.ExitStatus);
}

Json FiguresJson(const std::optional<ImageFigures> &F) {
  if (!F) return nullptr;
  bool Ran = F->Outcome != "not run";
  auto IfRan = [&](uint64_t Value) { return Ran ? Json(Value) : Json(nullptr); };
  return {{JsonKey::Name, F->Name},
          {JsonKey::Outcome, Ran ? Json(F->Outcome) : Json(nullptr)},
          {JsonKey::Status, F->Status ? Json(*F->Status) : Json(nullptr)},
          {JsonKey::ImageInstructions, IfRan(F->Instructions)},
          {JsonKey::MaxStackDepth, IfRan(F->Stack)},
          {JsonKey::AccessCount, IfRan(F->Accesses)},
          {JsonKey::StoreCallCount, IfRan(F->StoreCalls)}};
}

Json EventOrNull(const std::optional<Simulation::Event> &Entry) {
  return Entry ? Reports::EventRecord(*Entry) : Json(nullptr);
}

Json BuildJson(const BuildImages &Build, const SideRun &Side) {
  Json Images = Json::array();
  for (const std::string &Path : Build.Images) Images.push_back(Path);
  return {{JsonKey::Path, Build.Label},
          {JsonKey::Images, std::move(Images)},
          {JsonKey::ExitStatus, Side.ExitStatus},
          {JsonKey::Refused, Side.Refused ? Json(Side.Refused->Message) : Json(nullptr)}};
}

Json ComparisonJson(const Comparison &Result, bool Details = true) {
  Json First = nullptr;
  if (Result.First) {
    Json Context = Json::array();
    for (const Simulation::Event &Entry : Result.Context) Context.push_back(Reports::EventRecord(Entry));
    First = {{JsonKey::Image, Result.First->Image + 1},
             {JsonKey::Event, Result.First->Ordinal + 1},
             {JsonKey::Context, std::move(Context)},
             {JsonKey::A, EventOrNull(Result.First->A)},
             {JsonKey::B, EventOrNull(Result.First->B)}};
  }
  Json Calls = Json::array();
  for (const EventDifference &D : Result.StoreCalls) {
    Calls.push_back({{JsonKey::Image, D.Image + 1},
                     {JsonKey::Call, D.Ordinal + 1},
                     {JsonKey::A, EventOrNull(D.A)},
                     {JsonKey::B, EventOrNull(D.B)}});
  }
  auto OrNull = [](const std::optional<uint32_t> &V) { return V ? Json(*V) : Json(nullptr); };
  Json Registers = Json::array();
  for (const RegisterDifference &R : Result.Registers) {
    Registers.push_back({{JsonKey::Address, R.Address},
                         {JsonKey::Where, R.Where},
                         {JsonKey::A, OrNull(R.A)},
                         {JsonKey::B, OrNull(R.B)}});
  }
  Json Images = Json::array();
  for (size_t I = 0; I < Result.Images.size(); ++I) {
    Images.push_back({{JsonKey::Image, I + 1},
                      {JsonKey::A, FiguresJson(Result.Images[I].A)},
                      {JsonKey::B, FiguresJson(Result.Images[I].B)}});
  }
  Json Document = {{JsonKey::Board,
                    {{JsonKey::Name, Result.BoardName.empty() ? Json(nullptr) : Json(Result.BoardName)},
                     {JsonKey::Source, Result.BoardSource}}},
                   {JsonKey::A, BuildJson(Result.BuildA, Result.A)},
                   {JsonKey::B, BuildJson(Result.BuildB, Result.B)},
                   {JsonKey::Same, Result.Same},
                   {JsonKey::FirstDifference, std::move(First)}};
  if (Details) {
    Document[JsonKey::StoreCalls] = std::move(Calls);
    Document[JsonKey::Registers] = std::move(Registers);
  }
  Document[JsonKey::Images] = std::move(Images);
  return Document;
}

}  // namespace

// Compares just the members that belong to the event's type. Repeat takes part, so two accesses
// that are alike but for that count are different events.
bool SameEvent(const Simulation::Event &A, const Simulation::Event &B) {
  if (A.Type != B.Type) return false;
  if (A.Type == Simulation::Event::Kind::Access) {
    const Board::Access &X = A.Access, &Y = B.Access;
    return X.Dir == Y.Dir && X.Width == Y.Width && X.Address == Y.Address && X.Value == Y.Value && X.Repeat == Y.Repeat;
  }
  return A.Call.Op == B.Call.Op && A.Call.Token == B.Call.Token && A.Call.Value == B.Call.Value &&
         A.CallStatus == B.CallStatus;
}

bool SameFiles(const BuildImages &A, const BuildImages &B) {
  if (A.Images.size() != B.Images.size()) return false;
  for (size_t I = 0; I < A.Images.size(); ++I) {
    std::error_code Code;
    if (!std::filesystem::equivalent(A.Images[I], B.Images[I], Code)) return false;
  }
  return true;
}

Common::Result<BuildImages> ResolveBuild(const std::string &Path, const std::vector<std::string> &Names) {
  std::error_code Code;
  BuildImages Build{Path, {}};
  if (std::filesystem::is_directory(Path, Code)) {
    std::vector<std::string> Wanted = Names.empty() ? std::vector<std::string>{"StrapReader.efi", "PadArm.efi"} : Names;
    for (const std::string &Name : Wanted) {
      // An absolute name, or one that climbs out with "..", could be the same file in both
      // builds: a build compared with itself.
      std::filesystem::path Given(Name);
      bool Climbs =
          std::any_of(Given.begin(), Given.end(), [](const std::filesystem::path &Part) { return Part == ".."; });
      if (Given.is_absolute() || Climbs) {
        return Common::Error{Common::ErrorKind::Usage, "image " + Name +
                                                           " beside --compare must name a file within its two folders, "
                                                           "not " +
                                                           (Climbs ? "a path with \"..\"" : "an absolute path")};
      }
      std::string File = (std::filesystem::path(Path) / Name).string();
      if (!std::filesystem::is_regular_file(File, Code)) {
        return Common::Error{Common::ErrorKind::Unreadable,
                             "cannot read " + File + ": --compare's folder " + Path + " holds no " + Name};
      }
      Build.Images.push_back(File);
    }
    return Build;
  }
  if (!Names.empty()) {
    return Common::Error{
        Common::ErrorKind::Usage,
        "images named beside --compare are looked up in its two folders, but " + Path + " is no folder"};
  }
  if (!std::filesystem::is_regular_file(Path, Code)) {
    return Common::Error{Common::ErrorKind::Unreadable, "cannot read " + Path +
                                                            ": --compare takes two folders of images, two images or "
                                                            "two firmware volumes"};
  }
  Build.Images.push_back(Path);
  return Build;
}

Comparison CompareBuilds(const std::string &BoardPath, const BuildImages &BuildA, const BuildImages &BuildB,
                         const Simulation::RunRequest &Options) {
  Comparison Result;
  Result.BuildA = BuildA;
  Result.BuildB = BuildB;
  Common::Result<BoardFiles::LoadedBoard> Board = BoardFiles::LoadBoard(BoardPath);
  if (Board) {
    Result.BoardName = Board->Name;
    Result.BoardSource = Board->Source;
  } else {
    Result.BoardSource = BoardPath;
  }
  SideRecord RecordA = RunSide(Board, BuildA, Options);
  SideRecord RecordB = RunSide(Board, BuildB, Options);
  Result.A = RecordA.Side;
  Result.B = RecordB.Side;

  size_t Count = std::max(ImagesOf(RecordA).size(), ImagesOf(RecordB).size());
  for (size_t I = 0; I < Count; ++I) {
    const std::vector<Simulation::Event> &A = EventsAt(RecordA, I), &B = EventsAt(RecordB, I);
    if (!Result.First) {
      size_t N = std::max(A.size(), B.size());
      for (size_t E = 0; E < N; ++E) {
        bool HasA = E < A.size(), HasB = E < B.size();
        if (HasA && HasB && SameEvent(A[E], B[E])) continue;
        EventDifference D{I, E, {}, {}};
        if (HasA) D.A = A[E];
        if (HasB) D.B = B[E];
        Result.First = D;
        for (size_t C = E > ContextEvents ? E - ContextEvents : 0; C < E; ++C) Result.Context.push_back(A[C]);
        break;
      }
    }
    std::vector<Simulation::Event> CallsA = StoreCallsOf(A), CallsB = StoreCallsOf(B);
    for (size_t C = 0; C < std::max(CallsA.size(), CallsB.size()); ++C) {
      bool HasA = C < CallsA.size(), HasB = C < CallsB.size();
      if (HasA && HasB && SameEvent(CallsA[C], CallsB[C])) continue;
      EventDifference D{I, C, {}, {}};
      if (HasA) D.A = CallsA[C];
      if (HasB) D.B = CallsB[C];
      Result.StoreCalls.push_back(D);
    }
    Result.Images.push_back({FiguresAt(RecordA, I), FiguresAt(RecordB, I)});
  }
  Result.Registers = RegisterDifferences(RecordA, RecordB);

  Result.Same = !Result.First && Result.A.ExitStatus == Result.B.ExitStatus &&
                Result.A.Refused.has_value() == Result.B.Refused.has_value();
  for (const ImagePair &Pair : Result.Images) Result.Same = Result.Same && SameOutcome(Pair.A, Pair.B);
  return Result;
}

TextLines CompareText(const Comparison &Result) {
  TextLines Out = {"boardsim --compare: board \"" + Result.BoardName + "\" (" + Result.BoardSource + ")",
                   "  A: " + Result.BuildA.Label, "  B: " + Result.BuildB.Label};
  for (const auto &[Label, Side] : {std::pair{'A', &Result.A}, std::pair{'B', &Result.B}}) {
    if (Side->Refused) {
      Out.push_back("  " + SideLabel(Label) + " refused (exit status " + std::to_string(Side->ExitStatus) +
                    "): " + Side->Refused->Message);
    }
  }
  Out.push_back("");
  if (Result.First) {
    const EventDifference &D = *Result.First;
    Out.push_back("First difference: " + ImageName(Result, D.Image) + ", event " + std::to_string(D.Ordinal + 1));
    if (!Result.Context.empty()) Out.push_back("  before it, in both:");
    for (const Simulation::Event &Entry : Result.Context) Out.push_back("      " + Reports::EventLine(Entry));
    Out.push_back("  A   " + EventOrNone(D.A, "(the image makes no further access or store call)"));
    Out.push_back("  B   " + EventOrNone(D.B, "(the image makes no further access or store call)"));
  } else {
    Out.push_back("The same bus traffic and store calls in every image");
  }
  if (!Result.StoreCalls.empty()) {
    Out.insert(Out.end(), {"", "Store calls that differ"});
    for (const EventDifference &D : Result.StoreCalls) {
      Out.push_back("  " + ImageName(Result, D.Image) + " call " + std::to_string(D.Ordinal + 1));
      Out.push_back("    A   " + EventOrNone(D.A, "(none)"));
      Out.push_back("    B   " + EventOrNone(D.B, "(none)"));
    }
  }
  if (!Result.Registers.empty()) {
    Out.insert(Out.end(), {"", "Registers that end differently (A -> B)"});
    auto Value = [](const std::optional<uint32_t> &V) { return V ? Hex(*V, 8) : std::string("untouched "); };
    for (const RegisterDifference &R : Result.Registers) {
      Out.push_back("  " + Hex(R.Address, 8) + "  " + Value(R.A) + " -> " + Value(R.B) + "  " + R.Where);
    }
  }
  Out.insert(Out.end(), {"", "Images"});
  for (size_t I = 0; I < Result.Images.size(); ++I) {
    const ImagePair &Pair = Result.Images[I];
    bool SameFigures = Pair.A && Pair.B && Pair.A->Instructions == Pair.B->Instructions &&
                       Pair.A->Stack == Pair.B->Stack && Pair.A->Accesses == Pair.B->Accesses &&
                       Pair.A->StoreCalls == Pair.B->StoreCalls;
    Out.push_back("  " + ImageName(Result, I) +
                  (!SameOutcome(Pair.A, Pair.B) ? "  (outcome differs)"
                   : SameFigures                ? ""
                                                : "  (figures differ)"));
    Out.push_back("    A   " + FiguresText(Pair.A));
    Out.push_back("    B   " + FiguresText(Pair.B));
  }
  Out.push_back("");
  Out.push_back("exit status: A " + std::to_string(Result.A.ExitStatus) + ", B " + std::to_string(Result.B.ExitStatus));
  if (SameFiles(Result.BuildA, Result.BuildB)) {
    Out.push_back("note: A and B are the same files, so this compares a build with itself");
  }
  Out.push_back(Result.Same ? "same" : "DIFFERENT");
  return Out;
}

std::string CompareJson(const Comparison &Result) { return Reports::JsonDocument(ComparisonJson(Result)); }

Comparison Verdict(Comparison Result) {
  Result.StoreCalls = {};
  Result.Registers = {};
  return Result;
}

TextLines CompareRegressionText(const std::vector<Comparison> &Results) {
  TextLines Out;
  size_t Same = 0;
  for (const Comparison &Result : Results) {
    Out.push_back(std::string(Result.Same ? "same    " : "DIFFERS ") + Result.BoardSource +
                  (Result.Same ? "" : ": " + FirstDifferenceLine(Result)));
    Same += Result.Same ? 1 : 0;
  }
  Out.push_back(std::to_string(Same) + " same, " + std::to_string(Results.size() - Same) + " differ");
  return Out;
}

std::string CompareRegressionJson(const std::vector<Comparison> &Results) {
  Json Boards = Json::array();
  size_t Same = 0;
  for (const Comparison &Result : Results) {
    Boards.push_back(ComparisonJson(Result, false));
    Same += Result.Same ? 1 : 0;
  }
  return Reports::JsonDocument({{JsonKey::Comparisons, std::move(Boards)},
                                {JsonKey::SameCount, Same},
                                {JsonKey::DifferCount, Results.size() - Same}});
}

}  // namespace Tools
