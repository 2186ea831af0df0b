/*
 * Turns one trace event, one set of token numbers or one image outcome into a report line or a
 * JSON record. EventLine is the widest path: an access goes through AccessText, padded into a
 * column, and then AccessReach, while a store call goes through StoreCallText. EventRecord takes
 * its store call text and its problem text from the same helpers as those lines, so both outputs
 * word them alike. Nothing is kept between calls, and each result is built from the arguments
 * alone. The JSON records keep a fixed set of keys and hold null where a value is missing.
 */
#include "ReportText.h"

#include <nlohmann/json.hpp>

#include "Hex.h"
#include "JsonKeys.h"
#include "PlatformAccess.h"
#include "ReportJson.h"
#include "StatusNames.h"
#include "TextLines.h"

namespace Reports {

namespace {

using Common::Hex;

std::string StatusText(uint32_t Status) { return Common::StatusName(Status) + " (" + Hex(Status, 8) + ")"; }

const char *TokenName(const Simulation::Event &Entry) { return Simulation::TokenMeaningName(Entry.Meaning); }

// The number every image of the record gives one meaning, when they agree; the built-in
// number for a record without images.
std::optional<uint32_t> SharedNumber(const Simulation::SimulationRecord &Record,
                                     uint32_t Board::TokenNumbers::*Number) {
  // Dispatched and undispatched images count alike. With 0x7D, 0x7D and 0x05 the third run differs
  // and ends the search with nullopt. An empty Shared after the loops therefore means that there
  // were no runs at all, and only then does the default number stand in.
  std::optional<uint32_t> Shared;
  for (const std::vector<Simulation::ImageRun> *Runs : {&Record.Images, &Record.NotDispatched}) {
    for (const Simulation::ImageRun &Run : *Runs) {
      if (Shared && *Shared != Run.StoreNumbers.*Number) return std::nullopt;
      Shared = Run.StoreNumbers.*Number;
    }
  }
  return Shared ? Shared : Board::TokenNumbers{}.*Number;
}

const char *OpName(Board::StoreOp Op) {
  switch (Op) {
    case Board::StoreOp::LocatePpi: return "LocatePpi";
    case Board::StoreOp::Get8: return "Get8";
    case Board::StoreOp::Get64: return "Get64";
    case Board::StoreOp::GetPtr: return "GetPtr";
    case Board::StoreOp::Set8: return "Set8";
  }
  // Reached only by a value outside the enumerators, since each case returns. Without a default
  // case, a compiler that warns about unhandled enumerators can point here when an operation is
  // added.
  return "?";
}

std::string CallText(const Simulation::Event &Entry) {
  const Board::StoreCall &Call = Entry.Call;
  // What Call.Value means depends on the operation: the status for LocatePpi, the result for the
  // Get calls and the byte written for Set8. The status of a Set8 is therefore taken from
  // Entry.CallStatus instead.
  switch (Call.Op) {
    case Board::StoreOp::LocatePpi:
      return "LocatePpi(configuration store) -> " + Common::StatusName(static_cast<uint32_t>(Call.Value));
    case Board::StoreOp::GetPtr:
      return "GetPtr(" + Hex(Call.Token) + ") -> " + (Call.Value == 0 ? std::string("NULL") : Hex(Call.Value, 8));
    case Board::StoreOp::Set8:
      return "Set8(" + Hex(Call.Token) + ", " + Hex(Call.Value, 2) + ") -> " + Common::StatusName(Entry.CallStatus);
    case Board::StoreOp::Get8: return "Get8(" + Hex(Call.Token) + ") -> " + Hex(Call.Value, 2);
    case Board::StoreOp::Get64: return "Get64(" + Hex(Call.Token) + ") -> " + Hex(Call.Value);
  }
  return "?";
}

// The rules an access broke, without the access: "lock register written through ...".
std::string ProblemText(const Simulation::Event &Entry) {
  std::string Text;
  // The separator goes in front of every problem but the first, so a single problem stands without
  // one and an access without problems gives an empty text.
  for (const Board::Violation &Problem : Entry.Problems) Text += (Text.empty() ? "" : "; ") + Board::Summary(Problem);
  return Text;
}

// An empty text becomes null instead of "", so that a reader of the JSON tests for absence in one
// way for texts and numbers.
nlohmann::ordered_json OrNull(const std::string &Text) {
  return Text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(Text);
}

// Only an absent value becomes null. A stored 0, such as group 0 or pad 0, stays the number 0.
nlohmann::ordered_json OrNull(const std::optional<uint32_t> &Value) {
  return Value ? nlohmann::ordered_json(*Value) : nlohmann::ordered_json(nullptr);
}

// The list of key and value pairs becomes a JSON object, and ordered_json keeps the keys in the
// order written here. Space goes in as it is; the other members pass through OrNull, so a part
// that does not apply is null and its key stays.
nlohmann::ordered_json LocationJson(const Simulation::AccessLocation &Where) {
  return {{JsonKey::Space, Where.Space},
          {JsonKey::Port, OrNull(Where.Port)},
          {JsonKey::Group, OrNull(Where.Group)},
          {JsonKey::Pad, OrNull(Where.Pad)},
          {JsonKey::FirstPad, OrNull(Where.FirstPad)},
          {JsonKey::LastPad, OrNull(Where.LastPad)},
          {JsonKey::Register, OrNull(Where.Register)},
          {JsonKey::Dword, OrNull(Where.Dword)},
          {JsonKey::Function, OrNull(Where.Function)},
          {JsonKey::Offset, OrNull(Where.Offset)}};
}

}  // namespace

std::string SharedLabel(const Simulation::SimulationRecord &Record, const char *Name,
                        uint32_t Board::TokenNumbers::*Number) {
  std::optional<uint32_t> Shared = SharedNumber(Record, Number);
  // Images that disagree leave no single number that is true for the whole record, so the bare
  // name is given.
  return Shared ? TokenLabel(Name, *Shared) : std::string(Name);
}

std::string BoardIdLabel(const Simulation::SimulationRecord &Record) {
  return SharedLabel(Record, "board id", &Board::TokenNumbers::BoardId);
}

std::string StoreNumbersText(const Board::TokenNumbers &N, bool FromRecord) {
  // FromRecord changes only the closing remark. The numbers are printed as passed in, so the
  // caller has to pass the pair that belongs together.
  return "board id " + Hex(N.BoardId, 2) + ", PCIe base " + Hex(N.PcieBase, 2) + ", segment table " +
         Hex(N.SegmentTable, 2) + (FromRecord ? " (the image's record)" : " (built in: the image carries no record)");
}

nlohmann::ordered_json StoreNumbersJson(const Board::TokenNumbers &N, bool FromRecord) {
  return {{JsonKey::BoardId, N.BoardId},
          {JsonKey::PcieBase, N.PcieBase},
          {JsonKey::SegmentTable, N.SegmentTable},
          {JsonKey::FromRecord, FromRecord}};
}

std::string TokenLabel(const char *Name, uint32_t Token) {
  return std::string(Name) + " (token " + Common::Hex(Token, 2) + ")";
}

std::string PadTo(std::string Text, size_t Width) {
  // Counts columns as shown, not bytes, because escapes make some characters wider on output. Text
  // that already fills Width or exceeds it comes back whole, without a trailing space.
  size_t Shown = Common::ShownWidth(Text);
  if (Shown < Width) Text.append(Width - Shown, ' ');
  return Text;
}

std::string AccessText(const Board::Access &Entry) {
  // Width is in bytes: 4 gives "R32" or "W32" and a value of 8 hex digits, 2 gives "R16" or "W16"
  // and 4 digits.
  std::string Text = std::string(Entry.Dir == Board::Direction::Read ? "R" : "W") + std::to_string(Entry.Width * 8) +
                     " " + Hex(Entry.Address, 8) + " = " + Hex(Entry.Value, Entry.Width * 2);
  if (Entry.Repeat != 1) Text += " (x" + std::to_string(Entry.Repeat) + ")";
  return Text;
}

std::string AccessReach(const Simulation::Event &Entry) {
  // The parts follow in a fixed order: the place, the change, the decoded fields, then the
  // problems behind an arrow. Empty parts drop out with their separators. The code location is
  // added only to an access with a problem, and only when its Eip is known.
  std::string Text = Entry.Where;
  if (!Entry.Change.empty()) Text += ": " + Entry.Change;
  if (!Entry.Decoded.empty()) Text += ": " + Entry.Decoded;
  if (!Entry.Problems.empty()) {
    Text += "  <- " + ProblemText(Entry) + (Entry.Eip ? ", at " + Simulation::ProblemLocationText(Entry) : "");
  }
  return Text;
}

std::string StoreCallText(const Simulation::Event &Entry) {
  std::string Text = CallText(Entry);
  if (Entry.Call.Op != Board::StoreOp::LocatePpi) Text += "  (" + std::string(TokenName(Entry)) + ")";
  return Text;
}

std::string EventLine(const Simulation::Event &Entry) {
  // "R32 0xFDAE0174 = 0x00000000" takes 27 columns, so 13 spaces follow and the reach starts at
  // column 41. A repeat count such as " (x12)" uses up 6 of those spaces and leaves the reach
  // where it was.
  if (Entry.Type == Simulation::Event::Kind::Access) return PadTo(AccessText(Entry.Access), 40) + AccessReach(Entry);
  return "store  " + StoreCallText(Entry);
}

std::string OutcomeLine(const Simulation::ImageRun &Run) {
  const Emulator::DispatchResult &R = Run.Dispatch;
  if (R.Completed()) return "entry returned " + StatusText(R.Status);
  // The fault address is printed only for the kinds of fault that have one, and the location in
  // the image only when an offset was found. The EIP is part of every fault line.
  return "FAULT: " + std::string(Emulator::Describe(R.Result)) + ": " + R.Message + " (EIP " + Hex(R.FaultEip, 8) +
         (Simulation::FaultHasAddress(R.Result) ? ", address " + Hex(R.FaultAddress, 8) : std::string()) +
         (Run.FaultOffset ? ", " + Simulation::FaultLocationText(Run) : std::string()) + ")";
}

nlohmann::ordered_json EventRecord(const Simulation::Event &Entry) {
  using Json = nlohmann::ordered_json;
  // The token's name has its own key here, so the text is CallText without the name that
  // StoreCallText adds. Status is filled for Set8 alone; a LocatePpi carries its status in Value.
  // Both arms of each choice are wrapped in Json because a bare nullptr beside a C string would
  // become a null char pointer, not a JSON null.
  if (Entry.Type == Simulation::Event::Kind::StoreCall) {
    return {
        {JsonKey::Type, "store"},
        {JsonKey::Op, OpName(Entry.Call.Op)},
        {JsonKey::Token, Entry.Call.Token},
        {JsonKey::Meaning, Entry.Call.Op == Board::StoreOp::LocatePpi || Entry.Meaning == Simulation::TokenMeaning::None
                               ? Json(nullptr)
                               : Json(TokenName(Entry))},
        {JsonKey::Value, Entry.Call.Value},
        {JsonKey::Text, CallText(Entry)},
        {JsonKey::Status, Entry.Call.Op == Board::StoreOp::Set8 ? Json(Entry.CallStatus) : Json(nullptr)}};
  }
  const Board::Access &A = Entry.Access;
  // Bits is the width in bits, 32 for a 4-byte access, while Address and Value stay plain numbers
  // for the reader to format.
  return {{JsonKey::Type, "access"},
          {JsonKey::Dir, A.Dir == Board::Direction::Read ? "read" : "write"},
          {JsonKey::Bits, A.Width * 8},
          {JsonKey::Address, A.Address},
          {JsonKey::Value, A.Value},
          {JsonKey::Repeat, A.Repeat},
          {JsonKey::Where, Entry.Where},
          {JsonKey::Location, LocationJson(Entry.Location)},
          {JsonKey::Change, OrNull(Entry.Change)},
          {JsonKey::Decoded, OrNull(Entry.Decoded)},
          {JsonKey::Problem, Entry.Problems.empty() ? Json(nullptr) : Json(ProblemText(Entry))},
          {JsonKey::Eip, OrNull(Entry.Eip)},
          {JsonKey::ImageOffset, OrNull(Entry.ImageOffset)},
          {JsonKey::Function, OrNull(Entry.Function)}};
}

}  // namespace Reports
