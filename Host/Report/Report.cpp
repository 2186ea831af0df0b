#include "Report.h"

#include "Hex.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "JsonKeys.h"
#include "PlatformAccess.h"
#include "JsonDocument.h"

namespace Reports {

namespace {

// "board id (token 0x7D)", as the report names a token.
std::string TokenLabel(const char *Name, uint32_t Token) { return std::string(Name) + " (token " + Common::Hex(Token, 2) + ")"; }

// The number every image of the record gives one meaning, when they agree; the built-in
// number for a record without images.
std::optional<uint32_t> SharedNumber(const Simulation::SimulationRecord &Record, uint32_t Board::TokenNumbers::*Number) {
  std::optional<uint32_t> Shared;
  for (const std::vector<Simulation::ImageRun> *Runs : {&Record.Images, &Record.NotDispatched}) {
    for (const Simulation::ImageRun &Run : *Runs) {
      if (Shared && *Shared != Run.StoreNumbers.*Number) return std::nullopt;
      Shared = Run.StoreNumbers.*Number;
    }
  }
  return Shared ? Shared : Board::TokenNumbers{}.*Number;
}

// "board id (token 0x7D)", or "board id" when the images give it different numbers.
std::string SharedLabel(const Simulation::SimulationRecord &Record, const char *Name, uint32_t Board::TokenNumbers::*Number) {
  std::optional<uint32_t> Shared = SharedNumber(Record, Number);
  return Shared ? TokenLabel(Name, *Shared) : std::string(Name);
}

using Common::Hex;
using Common::TextLines;

// Text and spaces up to Width columns as the report shows it (a name's escapes are wider).
std::string Pad(std::string Text, size_t Width) {
  size_t Shown = Common::ShownWidth(Text);
  if (Shown < Width) Text.append(Width - Shown, ' ');
  return Text;
}

// Why a volume's file did not run: a kind of file the model does not dispatch, or a
// dependency that never held.
std::string NotDispatchedReason(const Simulation::ImageRun &Run) {
  if (!Run.NotDispatchedWhy.empty()) return Run.NotDispatchedWhy;
  return "its dependency " + Run.Depex + " never held (this board installs only the configuration-store PPI)";
}

std::string StatusText(uint32_t Status) { return Common::StatusName(Status) + " (" + Hex(Status, 8) + ")"; }

const char *TokenName(const Simulation::Event &Entry) { return Simulation::TokenMeaningName(Entry.Meaning); }

const char *OpName(Board::StoreOp Op) {
  switch (Op) {
    case Board::StoreOp::LocatePpi: return "LocatePpi";
    case Board::StoreOp::Get8: return "Get8";
    case Board::StoreOp::Get64: return "Get64";
    case Board::StoreOp::GetPtr: return "GetPtr";
    case Board::StoreOp::Set8: return "Set8";
  }
  return "?";
}

std::string CallText(const Simulation::Event &Entry) {
  const Board::StoreCall &Call = Entry.Call;
  switch (Call.Op) {
    case Board::StoreOp::LocatePpi:
      return "LocatePpi(configuration store) -> " + Common::StatusName(static_cast<uint32_t>(Call.Value));
    case Board::StoreOp::GetPtr:
      return "GetPtr(" + Hex(Call.Token) + ") -> " + (Call.Value == 0 ? std::string("NULL") : Hex(Call.Value, 8));
    case Board::StoreOp::Set8:
      return "Set8(" + Hex(Call.Token) + ", " + Hex(Call.Value, 2) + ") -> " + Common::StatusName(Entry.CallStatus);
    case Board::StoreOp::Get8:
      return "Get8(" + Hex(Call.Token) + ") -> " + Hex(Call.Value, 2);
    case Board::StoreOp::Get64:
      return "Get64(" + Hex(Call.Token) + ") -> " + Hex(Call.Value);
  }
  return "?";
}

// The rules an access broke, without the access: "lock register written through ...".
std::string ProblemText(const Simulation::Event &Entry) {
  std::string Text;
  for (const Board::Violation &Problem : Entry.Problems) Text += (Text.empty() ? "" : "; ") + Board::Summary(Problem);
  return Text;
}

std::string AccessText(const Board::Access &Entry) {
  std::string Text = std::string(Entry.Dir == Board::Direction::Read ? "R" : "W") + std::to_string(Entry.Width * 8) +
                     " " + Hex(Entry.Address, 8) + " = " + Hex(Entry.Value, Entry.Width * 2);
  if (Entry.Repeat != 1) Text += " (x" + std::to_string(Entry.Repeat) + ")";
  return Text;
}

// An access as a report line shows it, with the register it reaches and what it did.
std::string AccessLine(const Simulation::Event &Entry) {
  std::string Line = Pad(AccessText(Entry.Access), 40) + Entry.Where;
  if (!Entry.Change.empty()) Line += ": " + Entry.Change;
  if (!Entry.Decoded.empty()) Line += ": " + Entry.Decoded;
  if (!Entry.Problems.empty()) Line += "  <- " + ProblemText(Entry) + (Entry.Eip ? ", at " + ProblemLocationText(Entry) : "");
  return Line;
}

std::string SegmentTableText(const Simulation::StoreTokens &Tokens) {
  if (Tokens.SegmentTableNull) return "null pointer";
  if (Tokens.SegmentTableLength == 0) return "absent (Length 0)";
  return "platform table, Length " + std::to_string(Tokens.SegmentTableLength);
}

// The store's values by meaning, each with the number the images call it by when they
// all agree.
std::string TokensText(const Simulation::StoreTokens &Tokens, const Simulation::SimulationRecord &Record) {
  return SharedLabel(Record, "board id", &Board::TokenNumbers::BoardId) + " " + Hex(Tokens.BoardId, 2) + ", " +
         SharedLabel(Record, "PCIe base", &Board::TokenNumbers::PcieBase) + " " + Hex(Tokens.PcieBase) + ", " +
         SharedLabel(Record, "segment table", &Board::TokenNumbers::SegmentTable) + " " + SegmentTableText(Tokens);
}

// The report's first line, and the configuration base's rule under it when the board has one.
void TextBoard(TextLines &Out, const Simulation::BoardSummary &Board) {
  Out.push_back("boardsim: board \"" + Board.Name + "\" (" + Board.Source + "): hub " + Hex(Board.DeviceId, 4) + " (" +
                Board::HubFamilyName(Board.DeviceId) + " family), configuration space at " +
                (Board.ConfigBase == 0 ? std::string("no address") : Hex(Board.ConfigBase, 8)) + ", flash " +
                (Board.FlashIgnoresStores ? "ignores stores" : "takes stores (--writable-data)"));
  if (Board.ConfigBaseStep != 0) {
    Out.push_back("  configuration base, step " + std::to_string(Board.ConfigBaseStep) + " of the firmware's rule: " +
                  Board.ConfigBaseRule);
  }
}

std::string OutcomeLine(const Simulation::ImageRun &Run) {
  const Emulator::DispatchResult &R = Run.Result;
  if (R.Completed()) return "entry returned " + StatusText(R.Status);
  return "FAULT: " + std::string(Emulator::Describe(R.Result)) + ": " + R.Message + " (EIP " + Hex(R.FaultEip, 8) +
         (Simulation::FaultHasAddress(R.Result) ? ", address " + Hex(R.FaultAddress, 8) : std::string()) +
         (Run.FaultOffset ? ", " + FaultLocationText(Run) : std::string()) + ")";
}

// The last image whose Set8 of the board id the store took.
std::string PublisherText(const Simulation::SimulationRecord &Record) {
  std::string Publisher;
  for (const Simulation::ImageRun &Run : Record.Images) {
    for (const Simulation::Event &Entry : Run.Events) {
      if (Entry.Type == Simulation::Event::Kind::StoreCall && Entry.Call.Op == Board::StoreOp::Set8 &&
          Entry.Meaning == Simulation::TokenMeaning::BoardId && Entry.CallStatus == 0) {
        Publisher = Run.Name;
      }
    }
  }
  std::string Text = BoardIdLabel(Record) + ": " + Hex(Record.After.BoardId, 2) + " (" +
                     std::to_string(Record.After.BoardId) + ")";
  if (Publisher.empty()) return Text + ", written by no image";
  // 0 means "not determined": an image that stored it published no identifier.
  if (Record.After.BoardId == 0) return Text + ", not determined (" + Publisher + " stored 0)";
  return Text + ", published by " + Publisher;
}

void TextImage(TextLines &Out, const Simulation::ImageRun &Run, size_t Index, size_t Count, const TraceFilter &Filter) {
  Out.push_back("");
  if (Run.FileGuid.empty()) {
    Out.push_back("Image " + std::to_string(Index) + " of " + std::to_string(Count) + ": " + Run.Name + " (" + Run.Path +
                  ") at flash address " + Hex(Run.FlashAddress, 8));
  } else {
    Out.push_back("Module " + std::to_string(Index) + " of " + std::to_string(Count) + ": " + Run.Name + " (" + Run.FileGuid +
                  ") in " + Run.Path + ", image at " + Hex(Run.FlashAddress, 8) +
                  (Run.Pass != 0 ? ", dispatched in pass " + std::to_string(Run.Pass) : std::string()));
    Out.push_back("  dependency: " + (Run.Depex.empty() ? std::string("none") : Run.Depex));
  }
  Out.push_back("  store tokens: " + StoreNumbersText(Run.StoreNumbers, Run.CarriesTokenRecord));
  if (!Run.Ran) {
    Out.push_back("  not run: an earlier image ended the run");
    return;
  }
  bool Located = false;  // a successful LocatePpi waits for the call it serves
  std::vector<bool> Shown = ShownEvents(Run.Events, Filter);
  for (size_t I = 0; I < Run.Events.size(); ++I) {
    const Simulation::Event &Entry = Run.Events[I];
    if (!Shown[I]) continue;
    if (Entry.Type == Simulation::Event::Kind::StoreCall) {
      bool Locate = Entry.Call.Op == Board::StoreOp::LocatePpi;
      const Simulation::Event *Next = I + 1 < Run.Events.size() ? &Run.Events[I + 1] : nullptr;
      if (Locate && Entry.Call.Value == 0 && Next && Next->Type == Simulation::Event::Kind::StoreCall &&
          Next->Call.Op != Board::StoreOp::LocatePpi) {
        Located = true;  // shown on the next line: "LocatePpi, Get8(0x7D) -> 0x00"
        continue;
      }
      std::string Line = "  store  " + std::string(Located ? "LocatePpi, " : "") + CallText(Entry);
      if (!Locate) Line += "  (" + std::string(TokenName(Entry)) + ")";
      Located = false;
      Out.push_back(Line);
      continue;
    }
    Out.push_back("  " + AccessLine(Entry));
  }
  const Emulator::DispatchResult &R = Run.Result;
  Out.push_back("  " + OutcomeLine(Run));
  Out.push_back("  executed " + std::to_string(R.ImageInstructions) + " instructions in the image (" +
                std::to_string(R.TotalInstructions) + " with the platform's services), used " +
                std::to_string(R.MaxStackDepth) + " bytes of stack");
  Out.push_back("  " + std::to_string(Run.AccessCount) + " physical accesses, " + std::to_string(Run.StoreCallCount) +
                " store calls");
  if (R.IgnoredStores != 0) {
    Out.push_back("  flash ignored " + std::to_string(R.IgnoredStores) + " stores into the image's own range");
  }
  for (const std::string &Problem : Run.Unmodelled) Out.push_back("  board problem: " + Problem);
  Out.push_back("  " + TokenLabel("board id", Run.StoreNumbers.BoardId) + ": " +
                (Run.BoardIdAfter == Run.BoardIdBefore ? "unchanged at " + Hex(Run.BoardIdAfter, 2)
                                                       : Hex(Run.BoardIdBefore, 2) + " -> " + Hex(Run.BoardIdAfter, 2)));
}

// "0x7D, 0x05, 0x06", and "(built in)" for an image without a token record.
std::string NumbersColumn(const Simulation::ImageRun &Run) {
  const Board::TokenNumbers &N = Run.StoreNumbers;
  return Hex(N.BoardId, 2) + ", " + Hex(N.PcieBase, 2) + ", " + Hex(N.SegmentTable, 2) +
         (Run.CarriesTokenRecord ? "" : " (built in)");
}

std::string YesNo(bool Value) { return Value ? "yes" : "no"; }

void TextFinalState(TextLines &Out, const Simulation::FinalState &End) {
  Out.push_back("");
  Out.push_back("The board at the end: every GPIO register the images touched, before the first image -> after the last");
  if (End.Registers.empty()) Out.push_back("  (none)");
  for (const Simulation::RegisterState &Register : End.Registers) {
    Out.push_back("  " + Pad(Hex(Register.Address, 8), 12) + Pad(Hex(Register.Before, 8) + " -> " + Hex(Register.After, 8), 28) +
                  Register.Where + (Register.Before == Register.After ? "" : "  (changed)"));
  }
  if (End.Pads.empty()) return;
  Out.push_back("Pads they touched, as they ended");
  for (const Simulation::PadState &P : End.Pads) {
    Out.push_back("  group " + std::to_string(P.Group) + " pad " + std::to_string(P.Pad) + ": DW0 " + Hex(P.Dw0, 8) + ", DW1 " +
                  Hex(P.Dw1, 8));
    Out.push_back("    " + P.Configuration);
    Out.push_back("    owner " + (P.Owner == 0 ? std::string("host") : "agent " + std::to_string(P.Owner)) + ", host-owned " +
                  YesNo(P.HostOwned) + ", GPE enable " + YesNo(P.GpeEnabled) + ", NMI enable " +
                  (P.NmiEnabled ? YesNo(*P.NmiEnabled) : std::string("none in this group")) + ", configuration lock " +
                  YesNo(P.ConfigLocked) + ", output lock " + YesNo(P.OutputLocked));
  }
}

std::string LockText(const Simulation::StrapSummary &Strap) {
  if (Strap.ConfigLocked && Strap.OutputLocked) return "both";
  if (Strap.ConfigLocked) return "config";
  if (Strap.OutputLocked) return "output";
  return "no";
}

void TextStraps(TextLines &Out, const std::vector<Simulation::StrapSummary> &Straps) {
  Out.push_back("  straps (owner and lock at the start; level: what the board drives; read: the input an image read):");
  Out.push_back("    " + Pad("strap", 7) + Pad("pad", 17) + Pad("pad id", 12) + Pad("owner", 9) + Pad("locked", 8) +
                Pad("level", 7) + Pad("read", 6) + "identifier bit");
  for (const Simulation::StrapSummary &S : Straps) {
    std::string Bit = "bit " + std::to_string(S.IdentifierBit) +
                      (S.BitGiven ? " = " + std::to_string(*S.BitGiven ? 1 : 0) : std::string(" (none published)"));
    Out.push_back("    " + Pad(std::to_string(S.Strap), 7) +
                  Pad("group " + std::to_string(S.Group) + " pad " + std::to_string(S.Pad), 17) + Pad(Hex(S.PadId, 8), 12) +
                  Pad(S.Owner == 0 ? std::string("host") : "agent " + std::to_string(S.Owner), 9) + Pad(LockText(S), 8) +
                  Pad(S.BoardLevel ? "1" : "0", 7) + Pad(S.LevelRead ? (*S.LevelRead ? "1" : "0") : "-", 6) + Bit);
  }
}

void TextSummary(TextLines &Out, const Simulation::SimulationRecord &Record) {
  Out.push_back("");
  Out.push_back("Summary");
  Out.push_back("  " + Pad("#", 3) + Pad("image", 20) + Pad("flash", 12) + Pad("entry status", 36) + Pad("instructions", 14) +
                Pad("stack", 8) + Pad("accesses", 10) + Pad("store calls", 13) + "store tokens (board id, PCIe base, segment table)");
  size_t Index = 0;
  for (const Simulation::ImageRun &Run : Record.Images) {
    std::string Line = "  " + Pad(std::to_string(++Index), 3) + Pad(Run.Name, 20) + Pad(Hex(Run.FlashAddress, 8), 12);
    if (!Run.Ran) {
      Out.push_back(Line + "not run");
      continue;
    }
    std::string Status = Run.Result.Completed() ? StatusText(Run.Result.Status)
                                                : "FAULT: " + std::string(Emulator::Describe(Run.Result.Result));
    Out.push_back(Line + Pad(Status, 36) + Pad(std::to_string(Run.Result.ImageInstructions), 14) +
                  Pad(std::to_string(Run.Result.MaxStackDepth), 8) + Pad(std::to_string(Run.AccessCount), 10) +
                  Pad(std::to_string(Run.StoreCallCount), 13) + NumbersColumn(Run));
  }
  for (const Simulation::ImageRun &Run : Record.NotDispatched) {
    Out.push_back("  not dispatched: " + Run.Name + " (" + Run.FileGuid + "): " + NotDispatchedReason(Run));
  }
  if (Record.SearchEnded) Out.push_back("  file search ended: " + SearchEndText(*Record.SearchEnded));
  Out.push_back("  " + PublisherText(Record));
  TextStraps(Out, Record.Straps);
  Out.push_back("  store at the end: " + TokensText(Record.After, Record));
  if (Record.Error) Out.push_back("  error: " + Record.Error->Message);
}

nlohmann::ordered_json TokensJson(const Simulation::StoreTokens &Tokens) {
  return {{JsonKey::BoardId, Tokens.BoardId},
          {JsonKey::PcieBase, Tokens.PcieBase},
          {JsonKey::SegmentTable, Tokens.SegmentTableNull ? "null" : Tokens.SegmentTableLength == 0 ? "absent" : "table"},
          {JsonKey::SegmentTableLength, Tokens.SegmentTableLength}};
}

nlohmann::ordered_json OrNull(const std::string &Text) {
  return Text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(Text);
}

nlohmann::ordered_json OrNull(const std::optional<uint32_t> &Value) {
  return Value ? nlohmann::ordered_json(*Value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json LocationJson(const Simulation::AccessLocation &Where) {
  return {{JsonKey::Space, Where.Space},     {JsonKey::Port, OrNull(Where.Port)},         {JsonKey::Group, OrNull(Where.Group)},
          {JsonKey::Pad, OrNull(Where.Pad)}, {JsonKey::FirstPad, OrNull(Where.FirstPad)}, {JsonKey::LastPad, OrNull(Where.LastPad)},
          {JsonKey::Register, OrNull(Where.Register)}, {JsonKey::Dword, OrNull(Where.Dword)},
          {JsonKey::Function, OrNull(Where.Function)}, {JsonKey::Offset, OrNull(Where.Offset)}};
}

nlohmann::ordered_json EventJson(const Simulation::Event &Entry) {
  if (Entry.Type == Simulation::Event::Kind::StoreCall) {
    nlohmann::ordered_json Call = {{JsonKey::Type, "store"},
                           {JsonKey::Op, OpName(Entry.Call.Op)},
                           {JsonKey::Token, Entry.Call.Token},
                           {JsonKey::Meaning, Entry.Call.Op == Board::StoreOp::LocatePpi ||
                                                      Entry.Meaning == Simulation::TokenMeaning::None
                                                  ? nlohmann::ordered_json(nullptr)
                                                  : nlohmann::ordered_json(TokenName(Entry))},
                           {JsonKey::Value, Entry.Call.Value},
                           {JsonKey::Text, CallText(Entry)},
                           {JsonKey::Status, Entry.Call.Op == Board::StoreOp::Set8 ? nlohmann::ordered_json(Entry.CallStatus)
                                                                                   : nlohmann::ordered_json(nullptr)}};
    return Call;
  }
  const Board::Access &A = Entry.Access;
  nlohmann::ordered_json Access = {{JsonKey::Type, "access"},
                           {JsonKey::Dir, A.Dir == Board::Direction::Read ? "read" : "write"},
                           {JsonKey::Bits, A.Width * 8},
                           {JsonKey::Address, A.Address},
                           {JsonKey::Value, A.Value},
                           {JsonKey::Repeat, A.Repeat},
                           {JsonKey::Where, Entry.Where},
                           {JsonKey::Location, LocationJson(Entry.Location)},
                           {JsonKey::Change, OrNull(Entry.Change)},
                           {JsonKey::Decoded, OrNull(Entry.Decoded)},
                           {JsonKey::Problem, Entry.Problems.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(ProblemText(Entry))},
                           {JsonKey::Eip, OrNull(Entry.Eip)},
                           {JsonKey::ImageOffset, OrNull(Entry.ImageOffset)},
                           {JsonKey::Function, OrNull(Entry.Function)}};
  return Access;
}

// A pad's DW0 and DW1 fields as one object, each field's value a number.
nlohmann::ordered_json PadFieldsJson(const Simulation::PadState &P) {
  nlohmann::ordered_json Fields = nlohmann::ordered_json::object();
  static_assert(std::size(JsonKey::PadFieldKeys) == Simulation::PadFieldCount);
  for (const Simulation::PadFieldValue &Field : P.Fields) {
    Fields[JsonKey::PadFieldKeys[static_cast<unsigned>(Field.Field->Id)]] = Field.Value;
  }
  return Fields;
}

nlohmann::ordered_json StrapsJson(const std::vector<Simulation::StrapSummary> &Straps) {
  nlohmann::ordered_json List = nlohmann::ordered_json::array();
  auto Maybe = [](const std::optional<bool> &Value) {
    return Value ? nlohmann::ordered_json(*Value ? 1 : 0) : nlohmann::ordered_json(nullptr);
  };
  for (const Simulation::StrapSummary &S : Straps) {
    List.push_back({{JsonKey::Strap, S.Strap},
                    {JsonKey::Group, S.Group},
                    {JsonKey::Pad, S.Pad},
                    {JsonKey::PadId, S.PadId},
                    {JsonKey::Owner, S.Owner},
                    {JsonKey::HostOwned, S.HostOwned},
                    {JsonKey::ConfigLocked, S.ConfigLocked},
                    {JsonKey::OutputLocked, S.OutputLocked},
                    {JsonKey::BoardLevel, S.BoardLevel ? 1 : 0},
                    {JsonKey::LevelRead, Maybe(S.LevelRead)},
                    {JsonKey::IdentifierBit, S.IdentifierBit},
                    {JsonKey::BitGiven, Maybe(S.BitGiven)}});
  }
  return List;
}

nlohmann::ordered_json FinalStateJson(const Simulation::FinalState &End) {
  nlohmann::ordered_json Registers = nlohmann::ordered_json::array(), Pads = nlohmann::ordered_json::array();
  for (const Simulation::RegisterState &Register : End.Registers) {
    Registers.push_back({{JsonKey::Address, Register.Address},
                         {JsonKey::Where, Register.Where},
                         {JsonKey::Before, Register.Before},
                         {JsonKey::After, Register.After}});
  }
  for (const Simulation::PadState &P : End.Pads) {
    Pads.push_back({{JsonKey::Group, P.Group},
                    {JsonKey::Pad, P.Pad},
                    {JsonKey::Dw0, P.Dw0},
                    {JsonKey::Dw1, P.Dw1},
                    {JsonKey::Configuration, PadFieldsJson(P)},
                    {JsonKey::Owner, P.Owner},
                    {JsonKey::HostOwned, P.HostOwned},
                    {JsonKey::GpeEnabled, P.GpeEnabled},
                    {JsonKey::NmiEnabled, P.NmiEnabled ? nlohmann::ordered_json(*P.NmiEnabled) : nlohmann::ordered_json(nullptr)},
                    {JsonKey::ConfigLocked, P.ConfigLocked},
                    {JsonKey::OutputLocked, P.OutputLocked}});
  }
  return {{JsonKey::Registers, std::move(Registers)}, {JsonKey::Pads, std::move(Pads)}};
}

// Every image record has the same keys whatever its outcome; a fact the outcome does not
// give is null (an image not run has only its name, path and address).
nlohmann::ordered_json ImageJson(const Simulation::ImageRun &Run, size_t Index, bool Quiet, const TraceFilter &Filter) {
  using Json = nlohmann::ordered_json;
  const Emulator::DispatchResult &R = Run.Result;
  bool Completed = Run.Ran && R.Completed();
  bool Fault = Run.Ran && !R.Completed();
  auto IfRan = [&](auto Value) { return Run.Ran ? Json(Value) : Json(nullptr); };
  Json Image = {{JsonKey::Index, Index},
                {JsonKey::Name, Run.Name},
                {JsonKey::Path, Run.Path},
                {JsonKey::FlashAddress, Run.FlashAddress},
                {JsonKey::Ran, Run.Ran},
                {JsonKey::FileGuid, Run.FileGuid.empty() ? Json(nullptr) : Json(Run.FileGuid)},
                {JsonKey::Depex, Run.FileGuid.empty() ? Json(nullptr) : Json(Run.Depex)},
                {JsonKey::Pass, Run.FileGuid.empty() ? Json(nullptr) : Json(Run.Pass)},
                {JsonKey::StoreTokens, StoreNumbersJson(Run.StoreNumbers, Run.CarriesTokenRecord)},
                {JsonKey::Outcome, Run.Ran ? Json(Emulator::Describe(R.Result)) : Json(nullptr)},
                {JsonKey::Completed, IfRan(R.Completed())},
                {JsonKey::Status, Completed ? Json(R.Status) : Json(nullptr)},
                {JsonKey::StatusName, Completed ? Json(Common::StatusName(R.Status)) : Json(nullptr)},
                {JsonKey::Message, Fault ? Json(R.Message) : Json(nullptr)},
                {JsonKey::FaultEip, Fault ? Json(R.FaultEip) : Json(nullptr)},
                {JsonKey::FaultAddress, Fault && Simulation::FaultHasAddress(R.Result) ? Json(R.FaultAddress) : Json(nullptr)},
                {JsonKey::FaultOffset, Run.FaultOffset ? Json(*Run.FaultOffset) : Json(nullptr)},
                {JsonKey::FaultFunction, Run.FaultFunction.empty() ? Json(nullptr) : Json(Run.FaultFunction)},
                {JsonKey::ImageInstructions, IfRan(R.ImageInstructions)},
                {JsonKey::TotalInstructions, IfRan(R.TotalInstructions)},
                {JsonKey::MaxStackDepth, IfRan(R.MaxStackDepth)},
                {JsonKey::IgnoredStores, IfRan(R.IgnoredStores)},
                {JsonKey::AccessCount, IfRan(Run.AccessCount)},
                {JsonKey::StoreCallCount, IfRan(Run.StoreCallCount)},
                {JsonKey::BoardIdBefore, IfRan(Run.BoardIdBefore)},
                {JsonKey::BoardIdAfter, IfRan(Run.BoardIdAfter)},
                {JsonKey::Unmodelled, Run.Unmodelled},
                {JsonKey::Events, nullptr}};
  if (Run.Ran && !Quiet) {
    Json Events = Json::array();
    std::vector<bool> Shown = ShownEvents(Run.Events, Filter);
    for (size_t I = 0; I < Run.Events.size(); ++I) {
      if (Shown[I]) Events.push_back(EventJson(Run.Events[I]));
    }
    Image[JsonKey::Events] = std::move(Events);
  }
  return Image;
}

}  // namespace

std::string StoreNumbersText(const Board::TokenNumbers &N, bool FromRecord) {
  return "board id " + Hex(N.BoardId, 2) + ", PCIe base " + Hex(N.PcieBase, 2) + ", segment table " + Hex(N.SegmentTable, 2) +
         (FromRecord ? " (the image's record)" : " (built in: the image carries no record)");
}

nlohmann::ordered_json StoreNumbersJson(const Board::TokenNumbers &N, bool FromRecord) {
  return {{JsonKey::BoardId, N.BoardId},
          {JsonKey::PcieBase, N.PcieBase},
          {JsonKey::SegmentTable, N.SegmentTable},
          {JsonKey::FromRecord, FromRecord}};
}

std::string BoardIdLabel(const Simulation::SimulationRecord &Record) {
  return SharedLabel(Record, "board id", &Board::TokenNumbers::BoardId);
}

std::string EventLine(const Simulation::Event &Entry) {
  if (Entry.Type == Simulation::Event::Kind::Access) return AccessLine(Entry);
  std::string Line = "store  " + CallText(Entry);
  if (Entry.Call.Op != Board::StoreOp::LocatePpi) Line += "  (" + std::string(TokenName(Entry)) + ")";
  return Line;
}

nlohmann::ordered_json EventRecord(const Simulation::Event &Entry) { return EventJson(Entry); }

TextLines TextReport(const Simulation::BoardSummary &Board, const Simulation::SimulationRecord &Record, bool Quiet,
                     const std::vector<Simulation::ExpectationResult> *Expectations, const TraceFilter &Filter) {
  TextLines Out;
  TextBoard(Out, Board);
  if (!Board.Description.empty()) Out.push_back("  " + Board.Description);
  for (const std::string &Warning : Board.Warnings) Out.push_back("  WARNING: " + Warning);
  Out.push_back("store at the start: " + TokensText(Record.Before, Record));
  if (!Quiet) {
    Out.insert(Out.end(), {"",
                           "Each image's lines, in the order they happened: R/W, width in bits, address = value",
                           "for a physical access, then the hub register it reaches (and, for a write after a",
                           "read of the same register, what the write changed); \"(xN)\" for N identical",
                           "accesses in a row; \"store\" for a call to the configuration store with its result",
                           "(a LocatePpi that finds the store shares the line of the call after it)."});
    size_t Index = 0;
    for (const Simulation::ImageRun &Run : Record.Images) TextImage(Out, Run, ++Index, Record.Images.size(), Filter);
    TextFinalState(Out, Record.End);
  }
  TextSummary(Out, Record);
  if (Expectations) {
    TextLines Checked = ExpectationsText(*Expectations);
    Out.insert(Out.end(), Checked.begin(), Checked.end());
  }
  return Out;
}

std::string JsonReport(const Simulation::BoardSummary &Board, const Simulation::SimulationRecord &Record, bool Quiet,
                       int ErrorStatus, const std::vector<Simulation::ExpectationResult> *Expectations,
                       const TraceFilter &Filter) {
  nlohmann::ordered_json Document;
  Document[JsonKey::Board] = {{JsonKey::Name, Board.Name},
                       {JsonKey::Source, Board.Source},
                       {JsonKey::Description, Board.Description.empty() ? nlohmann::ordered_json(nullptr)
                                                                 : nlohmann::ordered_json(Board.Description)},
                       {JsonKey::DeviceId, Board.DeviceId},
                       {JsonKey::Family, Board::HubFamilyName(Board.DeviceId)},
                       {JsonKey::ConfigBase, Board.ConfigBase},
                       {JsonKey::ConfigBaseStep, Board.ConfigBaseStep},
                       {JsonKey::ConfigBaseRule, Board.ConfigBaseRule},
                       {JsonKey::FlashIgnoresStores, Board.FlashIgnoresStores},
                       {JsonKey::Warnings, nlohmann::ordered_json::array()}};
  for (const std::string &Warning : Board.Warnings) Document[JsonKey::Board][JsonKey::Warnings].push_back(Warning);
  Document[JsonKey::StoreBefore] = TokensJson(Record.Before);
  nlohmann::ordered_json Images = nlohmann::ordered_json::array();
  size_t Index = 0;
  for (const Simulation::ImageRun &Run : Record.Images) Images.push_back(ImageJson(Run, ++Index, Quiet, Filter));
  Document[JsonKey::Images] = std::move(Images);
  nlohmann::ordered_json Left = nlohmann::ordered_json::array();
  for (const Simulation::ImageRun &Run : Record.NotDispatched) {
    Left.push_back({{JsonKey::Name, Run.Name}, {JsonKey::FileGuid, Run.FileGuid}, {JsonKey::Depex, Run.Depex},
                    {JsonKey::Reason, NotDispatchedReason(Run)}});
  }
  Document[JsonKey::NotDispatched] = std::move(Left);
  Document[JsonKey::SearchEnded] = nullptr;
  if (const std::optional<Simulation::VolumeSearchEnd> &End = Record.SearchEnded) {
    Document[JsonKey::SearchEnded] = {{JsonKey::FileGuid, End->FileGuid},
                               {JsonKey::Name, OrNull(End->Name)},
                               {JsonKey::Offset, End->Offset},
                               {JsonKey::StoredState, End->StoredState},
                               {JsonKey::State, End->State},
                               {JsonKey::Message, SearchEndText(*End)}};
  }
  Document[JsonKey::StoreAfter] = TokensJson(Record.After);
  Document[JsonKey::FinalState] = FinalStateJson(Record.End);
  Document[JsonKey::Straps] = StrapsJson(Record.Straps);
  if (Record.Error) {
    Document[JsonKey::Error] = {{JsonKey::ExitCode, ErrorStatus}, {JsonKey::Message, Record.Error->Message}};
  } else {
    Document[JsonKey::Error] = nullptr;
  }
  Document[JsonKey::Expectations] = nullptr;
  if (Expectations) {
    nlohmann::ordered_json Checks = nlohmann::ordered_json::array();
    for (const Simulation::ExpectationResult &Check : *Expectations) Checks.push_back(ExpectationJson(Check));
    Document[JsonKey::Expectations] = std::move(Checks);
  }
  return JsonDocument(std::move(Document));
}

nlohmann::ordered_json ExpectationJson(const Simulation::ExpectationResult &Check) {
  auto Value = [&](const std::optional<uint64_t> &Number, const std::string &Text) {
    if (Check.ExpectedNumber) return Number ? nlohmann::ordered_json(*Number) : nlohmann::ordered_json(Text);
    return nlohmann::ordered_json(Text);
  };
  return {{JsonKey::What, Check.What},
          {JsonKey::Met, Check.Met},
          {JsonKey::Expected, Value(Check.ExpectedNumber, Check.Expected)},
          {JsonKey::Found, Value(Check.FoundNumber, Check.Found)}};
}

std::string JsonErrorReport(const Common::Error &Error, int ExitStatus) {
  nlohmann::ordered_json Document = {{JsonKey::Board, nullptr},
                                     {JsonKey::StoreBefore, nullptr},
                                     {JsonKey::Images, nlohmann::ordered_json::array()},
                                     {JsonKey::NotDispatched, nlohmann::ordered_json::array()},
                                     {JsonKey::SearchEnded, nullptr},
                                     {JsonKey::StoreAfter, nullptr},
                                     {JsonKey::FinalState, nullptr},
                                     {JsonKey::Straps, nullptr},
                                     {JsonKey::Error, {{JsonKey::ExitCode, ExitStatus}, {JsonKey::Message, Error.Message}}},
                                     {JsonKey::Expectations, nullptr}};
  return JsonDocument(std::move(Document));
}

}  // namespace Reports
