/*
 * Turns the record of a finished simulation into a text report or a JSON document, each built in
 * memory and returned as one string. TextReport writes the board and the starting store, then each
 * image's events through TextImage, then the table of TextSummary; JsonReport walks the same
 * record through ImageJson, EventJson and TokensJson. The two forms share the phrase helpers
 * CallText, ProblemText, StatusName and HubFamilyName, so a change of wording there reaches both.
 * The record is only read, and no state is kept between calls.
 */
#include "Report.h"

#include "Hex.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "EscapeText.h"
#include "JsonKeys.h"
#include "PlatformAccess.h"

namespace Tools {

namespace {

using Common::EscapeText;

// "board id (token 0x7D)", as the report names a token.
std::string TokenLabel(const char *Name, uint32_t Token) { return std::string(Name) + " (token " + Common::Hex(Token, 2) + ")"; }

using Common::Hex;

// Fills up to Width with spaces but cuts nothing: a longer text comes back whole and pushes the
// columns after it to the right.
std::string Pad(std::string Text, size_t Width) {
  if (Text.size() < Width) Text.append(Width - Text.size(), ' ');
  return Text;
}

// The number stays beside the name, so a code that StatusName does not list can still be read from
// the report.
std::string StatusText(uint32_t Status) { return StatusName(Status) + " (" + Hex(Status, 8) + ")"; }

const char *TokenName(uint32_t Token) {
  switch (Token) {
    case TokenPcieBase: return "PCIe base";
    case TokenSegmentTable: return "segment table";
    case TokenBoardId: return "board id";
    default: return "unknown token";
  }
}

// Becomes the "op" value in the JSON, so a changed spelling changes what readers of that document
// must match.
const char *OpName(Board::StoreOp Op) {
  switch (Op) {
    case Board::StoreOp::LocatePpi: return "LocatePpi";
    case Board::StoreOp::Get8: return "Get8";
    case Board::StoreOp::Get64: return "Get64";
    case Board::StoreOp::GetPtr: return "GetPtr";
    case Board::StoreOp::Set8: return "Set8";
  }
  // Reached only for a value outside the cases above. With no default in the switch, a compiler
  // that warns about unhandled enumerators can point here when StoreOp grows.
  return "?";
}

// What Call.Value means depends on the operation: the status for LocatePpi, the pointer for
// GetPtr, the data read for Get8 and Get64, but the data passed in for Set8, whose result is in
// CallStatus instead.
std::string CallText(const Event &Entry) {
  const Board::StoreCall &Call = Entry.Call;
  switch (Call.Op) {
    case Board::StoreOp::LocatePpi:
      return "LocatePpi(configuration store) -> " + StatusName(static_cast<uint32_t>(Call.Value));
    case Board::StoreOp::GetPtr:
      return "GetPtr(" + Hex(Call.Token) + ") -> " + (Call.Value == 0 ? std::string("NULL") : Hex(Call.Value, 8));
    case Board::StoreOp::Set8:
      return "Set8(" + Hex(Call.Token) + ", " + Hex(Call.Value, 2) + ") -> " + StatusName(Entry.CallStatus);
    case Board::StoreOp::Get8:
      return "Get8(" + Hex(Call.Token) + ") -> " + Hex(Call.Value, 2);
    case Board::StoreOp::Get64:
      return "Get64(" + Hex(Call.Token) + ") -> " + Hex(Call.Value);
  }
  return "?";
}

// The rules an access broke, without the access: "lock register written through ...".
std::string ProblemText(const Event &Entry) {
  std::string Text;
  for (const Board::Violation &Problem : Entry.Problems) Text += (Text.empty() ? "" : "; ") + Board::Summary(Problem);
  return Text;
}

// Width counts bytes, so it is multiplied by 8 for the bits and by 2 for the hex digits: a 4-byte
// read prints as "R32" with an 8-digit value.
std::string AccessText(const Board::Access &Entry) {
  std::string Text = std::string(Entry.Dir == Board::Direction::Read ? "R" : "W") + std::to_string(Entry.Width * 8) +
                     " " + Hex(Entry.Address, 8) + " = " + Hex(Entry.Value, Entry.Width * 2);
  if (Entry.Repeat != 1) Text += " (x" + std::to_string(Entry.Repeat) + ")";
  return Text;
}

// The null pointer is tested before the length, so a null table is never described by a Length
// stored with it. TokensJson tests in the same order, which keeps the two reports in agreement.
std::string SegmentTableText(const StoreTokens &Tokens) {
  if (Tokens.SegmentTableNull) return "null pointer";
  if (Tokens.SegmentTableLength == 0) return "absent (Length 0)";
  return "platform table, Length " + std::to_string(Tokens.SegmentTableLength);
}

std::string TokensText(const StoreTokens &Tokens) {
  return TokenLabel("board id", TokenBoardId) + " " + Hex(Tokens.BoardId, 2) + ", " + TokenLabel("PCIe base", TokenPcieBase) +
         " " + Hex(Tokens.PcieBase) + ", " + TokenLabel("segment table", TokenSegmentTable) + " " + SegmentTableText(Tokens);
}

// A ConfigBase of 0 is printed as "no address" rather than as the address zero.
std::string BoardLine(const BoardSummary &Board) {
  return "board \"" + EscapeText(Board.Name) + "\" (" + EscapeText(Board.Source) + "): hub " + Hex(Board.DeviceId, 4) + " (" +
         HubFamilyName(Board.DeviceId) + " family), configuration space at " +
         (Board.ConfigBase == 0 ? std::string("no address") : Hex(Board.ConfigBase, 8)) + ", flash " +
         (Board.FlashIgnoresStores ? "ignores stores" : "takes stores (--writable-data)");
}

// Completed means that the entry point returned, not that it succeeded: an error status is still
// reported as a return, and FAULT is kept for runs that did not get that far. The address is added
// only for the kinds of fault that have one.
std::string OutcomeLine(const ImageRun &Run) {
  const Emulator::DispatchResult &R = Run.Result;
  if (R.Completed()) return "entry returned " + StatusText(R.Status);
  return "FAULT: " + std::string(Emulator::Describe(R.Result)) + ": " + EscapeText(R.Message) + " (EIP " + Hex(R.FaultEip, 8) +
         (FaultHasAddress(R.Result) ? ", address " + Hex(R.FaultAddress, 8) : std::string()) + ")";
}

// The last image whose Set8 of the board id the store took.
std::string PublisherText(const SimulationRecord &Record) {
  // Overwritten at each match, so after both loops it holds the last successful writer in run
  // order. A Set8 that the store refused has a nonzero CallStatus and does not count.
  std::string Publisher;
  for (const ImageRun &Run : Record.Images) {
    for (const Event &Entry : Run.Events) {
      if (Entry.Type == Event::Kind::StoreCall && Entry.Call.Op == Board::StoreOp::Set8 &&
          Entry.Call.Token == TokenBoardId && Entry.CallStatus == 0) {
        Publisher = EscapeText(Run.Name);
      }
    }
  }
  // The value comes from the final store, not from the event found above, and is given in hex and
  // decimal: 0x1F is followed by (31).
  std::string Text = TokenLabel("board id", TokenBoardId) + ": " + Hex(Record.After.BoardId, 2) + " (" +
                     std::to_string(Record.After.BoardId) + ")";
  return Text + (Publisher.empty() ? ", written by no image" : ", published by " + Publisher);
}

void TextImage(std::string &Out, const ImageRun &Run, size_t Index, size_t Count) {
  // An empty FileGuid marks an image loaded from its own file; otherwise the image is a volume's
  // module, Path names the volume, and the dependency line is added.
  if (Run.FileGuid.empty()) {
    Out += "\nImage " + std::to_string(Index) + " of " + std::to_string(Count) + ": " + EscapeText(Run.Name) + " (" + EscapeText(Run.Path) +
           ") at flash address " + Hex(Run.FlashAddress, 8) + "\n";
  } else {
    // Pass 0 means that no dispatch pass is recorded, so the phrase is left out.
    Out += "\nModule " + std::to_string(Index) + " of " + std::to_string(Count) + ": " + EscapeText(Run.Name) + " (" + Run.FileGuid +
           ") in " + EscapeText(Run.Path) + ", image at " + Hex(Run.FlashAddress, 8) +
           (Run.Pass != 0 ? ", dispatched in pass " + std::to_string(Run.Pass) : std::string()) + "\n";
    Out += "  dependency: " + (Run.Depex.empty() ? std::string("none") : EscapeText(Run.Depex)) + "\n";
  }
  // Leaves before the events and the outcome, so no result fields are printed for an image that
  // has no run behind them.
  if (!Run.Ran) {
    Out += "  not run: an earlier image ended the run\n";
    return;
  }
  bool Located = false;  // a successful LocatePpi waits for the call it serves
  for (size_t I = 0; I < Run.Events.size(); ++I) {
    const Event &Entry = Run.Events[I];
    if (Entry.Type == Event::Kind::StoreCall) {
      bool Locate = Entry.Call.Op == Board::StoreOp::LocatePpi;
      const Event *Next = I + 1 < Run.Events.size() ? &Run.Events[I + 1] : nullptr;
      // A LocatePpi is held back only when it succeeded (Value 0) and the very next event is a
      // different store call. If it failed, came last, or is followed by a physical access or
      // another LocatePpi, it gets a line of its own, so no event goes missing.
      if (Locate && Entry.Call.Value == 0 && Next && Next->Type == Event::Kind::StoreCall &&
          Next->Call.Op != Board::StoreOp::LocatePpi) {
        Located = true;  // shown on the next line: "LocatePpi, Get8(0x7D) -> 0x00"
        continue;
      }
      std::string Line = "  store  " + std::string(Located ? "LocatePpi, " : "") + CallText(Entry);
      // LocatePpi asks for the store itself and not for a token, so there is no token to name.
      if (!Locate) Line += "  (" + std::string(TokenName(Entry.Call.Token)) + ")";
      // Cleared after each printed call, so that one LocatePpi is credited to one call only.
      Located = false;
      Out += Line + "\n";
      continue;
    }
    // Forty columns keep the register names aligned: a 32-bit access such as "R32 0xFD000000 =
    // 0x00000001" takes 27, which leaves room for a repeat count.
    std::string Line = "  " + Pad(AccessText(Entry.Access), 40) + Entry.Where;
    if (!Entry.Change.empty()) Line += ": " + Entry.Change;
    if (!Entry.Problems.empty()) Line += "  <- " + ProblemText(Entry);
    Out += Line + "\n";
  }
  const Emulator::DispatchResult &R = Run.Result;
  Out += "  " + OutcomeLine(Run) + "\n";
  Out += "  executed " + std::to_string(R.ImageInstructions) + " instructions in the image (" +
         std::to_string(R.TotalInstructions) + " with the platform's services), used " +
         std::to_string(R.MaxStackDepth) + " bytes of stack\n";
  Out += "  " + std::to_string(Run.AccessCount) + " physical accesses, " + std::to_string(Run.StoreCallCount) +
         " store calls\n";
  if (R.IgnoredStores != 0) {
    Out += "  flash ignored " + std::to_string(R.IgnoredStores) + " stores into the image's own range\n";
  }
  for (const std::string &Problem : Run.Unmodelled) Out += "  board problem: " + Problem + "\n";
  // Compares the values before and after the run, so an image that writes the value already there
  // is shown as "unchanged" although its Set8 appears among the events.
  Out += "  " + TokenLabel("board id", TokenBoardId) + ": " +
         (Run.BoardIdAfter == Run.BoardIdBefore ? "unchanged at " + Hex(Run.BoardIdAfter, 2)
                                                : Hex(Run.BoardIdBefore, 2) + " -> " + Hex(Run.BoardIdAfter, 2)) +
         "\n";
}

void TextSummary(std::string &Out, const SimulationRecord &Record) {
  Out += "\nSummary\n";
  // The widths here are repeated in the row code below; change both together or the headings no
  // longer stand over their columns.
  Out += "  " + Pad("#", 3) + Pad("image", 20) + Pad("flash", 12) + Pad("entry status", 36) + Pad("instructions", 14) + Pad("stack", 8) +
         Pad("accesses", 10) + "store calls\n";
  size_t Index = 0;
  for (const ImageRun &Run : Record.Images) {
    // The index advances before the test of Ran, so an image that was not run still uses up its
    // number and the rows match the numbering of the detailed part.
    std::string Line = "  " + Pad(std::to_string(++Index), 3) + Pad(EscapeText(Run.Name), 20) + Pad(Hex(Run.FlashAddress, 8), 12);
    if (!Run.Ran) {
      Out += Line + "not run\n";
      continue;
    }
    // Only the kind of fault fits the column; OutcomeLine gives the message and the addresses.
    std::string Status = Run.Result.Completed() ? StatusText(Run.Result.Status)
                                                : "FAULT: " + std::string(Emulator::Describe(Run.Result.Result));
    Out += Line + Pad(Status, 36) + Pad(std::to_string(Run.Result.ImageInstructions), 14) +
           Pad(std::to_string(Run.Result.MaxStackDepth), 8) + Pad(std::to_string(Run.AccessCount), 10) +
           std::to_string(Run.StoreCallCount) + "\n";
  }
  // These modules are kept apart from Images, so they get no number and do not count in "N of M".
  for (const ImageRun &Run : Record.NotDispatched) {
    Out += "  not dispatched: " + Run.Name + " (" + Run.FileGuid + "): its dependency " + Run.Depex +
           " never held (this board installs only the configuration-store PPI)\n";
  }
  Out += "  " + PublisherText(Record) + "\n";
  Out += "  store at the end: " + TokensText(Record.After) + "\n";
  if (Record.Error) Out += "  error: " + EscapeText(Record.Error->Message) + "\n";
}

nlohmann::ordered_json TokensJson(const StoreTokens &Tokens) {
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, and
  // ordered_json keeps the keys in the order written.
  return {{"boardId", Tokens.BoardId},
          {"pcieBase", Tokens.PcieBase},
          {"segmentTable", Tokens.SegmentTableNull ? "null" : Tokens.SegmentTableLength == 0 ? "absent" : "table"},
          {"segmentTableLength", Tokens.SegmentTableLength}};
}

// Each event becomes its own object, told apart by "type". Unlike the text report, a LocatePpi is
// not merged with the call after it, so the array has as many entries as Run.Events.
nlohmann::ordered_json EventJson(const Event &Entry) {
  if (Entry.Type == Event::Kind::StoreCall) {
    nlohmann::ordered_json Call = {{"type", "store"},
                           {"op", OpName(Entry.Call.Op)},
                           {"token", Entry.Call.Token},
                           {"value", Entry.Call.Value},
                           {"text", CallText(Entry)}};
    // For the other operations no status key is written, because their result is already in
    // "value".
    if (Entry.Call.Op == Board::StoreOp::Set8) Call[JsonKey::Status] = Entry.CallStatus;
    return Call;
  }
  const Board::Access &A = Entry.Access;
  nlohmann::ordered_json Access = {{"type", "access"},
                           {"dir", A.Dir == Board::Direction::Read ? "read" : "write"},
                           {"bits", A.Width * 8},
                           {"address", A.Address},
                           {"value", A.Value},
                           {"repeat", A.Repeat},
                           {"where", Entry.Where}};
  // "change" and "problem" are present only when there is something to say; a reader must test for
  // the key rather than expect an empty string.
  if (!Entry.Change.empty()) Access["change"] = Entry.Change;
  if (!Entry.Problems.empty()) Access["problem"] = ProblemText(Entry);
  return Access;
}

nlohmann::ordered_json ImageJson(const ImageRun &Run, size_t Index, bool Quiet) {
  nlohmann::ordered_json Image = {{"index", Index},
                          {JsonKey::Name, EscapeText(Run.Name)},
                          {JsonKey::Path, EscapeText(Run.Path)},
                          {"flashAddress", Run.FlashAddress},
                          {"ran", Run.Ran}};
  if (!Run.FileGuid.empty()) {
    Image[JsonKey::FileGuid] = Run.FileGuid;
    Image[JsonKey::Depex] = Run.Depex;
    Image["pass"] = Run.Pass;
  }
  // An image that did not run ends here, without an outcome, counts or events, so readers must
  // look at "ran" before using the other keys.
  if (!Run.Ran) return Image;
  const Emulator::DispatchResult &R = Run.Result;
  Image[JsonKey::Outcome] = Emulator::Describe(R.Result);
  Image[JsonKey::Completed] = R.Completed();
  // The status keys and the fault keys exclude each other; "completed" tells which set to expect.
  if (R.Completed()) {
    Image[JsonKey::Status] = R.Status;
    Image[JsonKey::StatusName] = StatusName(R.Status);
  } else {
    Image[JsonKey::Message] = EscapeText(R.Message);
    Image["faultEip"] = R.FaultEip;
    Image["faultAddress"] = R.FaultAddress;
  }
  Image[JsonKey::ImageInstructions] = R.ImageInstructions;
  Image["totalInstructions"] = R.TotalInstructions;
  Image[JsonKey::MaxStackDepth] = R.MaxStackDepth;
  Image[JsonKey::IgnoredStores] = R.IgnoredStores;
  Image[JsonKey::AccessCount] = Run.AccessCount;
  Image[JsonKey::StoreCallCount] = Run.StoreCallCount;
  Image["boardIdBefore"] = Run.BoardIdBefore;
  Image["boardIdAfter"] = Run.BoardIdAfter;
  Image[JsonKey::Unmodelled] = Run.Unmodelled;
  // Quiet leaves the "events" key out altogether instead of giving an empty array; the counts
  // above are still written.
  if (!Quiet) {
    nlohmann::ordered_json Events = nlohmann::ordered_json::array();
    for (const Event &Entry : Run.Events) Events.push_back(EventJson(Entry));
    Image["events"] = std::move(Events);
  }
  return Image;
}

}  // namespace

std::string StatusName(uint32_t Status) {
  switch (Status) {
    case 0x00000000: return "EFI_SUCCESS";
    case 0x80000001: return "EFI_LOAD_ERROR";
    case 0x80000002: return "EFI_INVALID_PARAMETER";
    case 0x80000003: return "EFI_UNSUPPORTED";
    case 0x80000004: return "EFI_BAD_BUFFER_SIZE";
    case 0x80000005: return "EFI_BUFFER_TOO_SMALL";
    case 0x80000006: return "EFI_NOT_READY";
    case 0x80000007: return "EFI_DEVICE_ERROR";
    case 0x80000008: return "EFI_WRITE_PROTECTED";
    case 0x80000009: return "EFI_OUT_OF_RESOURCES";
    case 0x8000000E: return "EFI_NOT_FOUND";
    default: return "unknown status";
  }
}

// The server hubs are matched by two ranges, the low-power ones by a list with gaps: 0xA1C4 is
// "server" and 0x9D43 "low-power", while 0x9D44 is "not recognised".
std::string HubFamilyName(uint16_t DeviceId) {
  if ((DeviceId >= 0xA1C0 && DeviceId <= 0xA1CF) || (DeviceId >= 0xA240 && DeviceId <= 0xA24F)) return "server";
  for (uint16_t LowPower : {0x9D40, 0x9D41, 0x9D42, 0x9D43, 0x9D46, 0x9D48}) {
    if (DeviceId == LowPower) return "low-power";
  }
  return "not recognised";
}

// Quiet drops the legend and the lines of each image; the board, the store at the start and the
// summary are written either way.
std::string TextReport(const BoardSummary &Board, const SimulationRecord &Record, bool Quiet) {
  std::string Out = "boardsim: " + BoardLine(Board) + "\n";
  Out += "store at the start: " + TokensText(Record.Before) + "\n";
  if (!Quiet) {
    Out += "\nEach image's lines, in the order they happened: R/W, width in bits, address = value\n"
           "for a physical access, then the hub register it reaches (and, for a write after a\n"
           "read of the same register, what the write changed); \"(xN)\" for N identical\n"
           "accesses in a row; \"store\" for a call to the configuration store with its result\n"
           "(a LocatePpi that finds the store shares the line of the call after it).\n";
    size_t Index = 0;
    for (const ImageRun &Run : Record.Images) TextImage(Out, Run, ++Index, Record.Images.size());
  }
  TextSummary(Out, Record);
  return Out;
}

// The order of the assignments is the order of the keys in the output, so moving a statement moves
// its section.
std::string JsonReport(const BoardSummary &Board, const SimulationRecord &Record, bool Quiet) {
  nlohmann::ordered_json Document;
  Document[JsonKey::Board] = {{JsonKey::Name, EscapeText(Board.Name)},
                       {JsonKey::Source, EscapeText(Board.Source)},
                       {"deviceId", Board.DeviceId},
                       {"family", HubFamilyName(Board.DeviceId)},
                       {"configBase", Board.ConfigBase},
                       {"flashIgnoresStores", Board.FlashIgnoresStores}};
  Document["storeBefore"] = TokensJson(Record.Before);
  nlohmann::ordered_json Images = nlohmann::ordered_json::array();
  size_t Index = 0;
  for (const ImageRun &Run : Record.Images) Images.push_back(ImageJson(Run, ++Index, Quiet));
  Document[JsonKey::Images] = std::move(Images);
  // Written only when some module was left over, whereas "error" below is present in each document
  // and null when the run had none.
  if (!Record.NotDispatched.empty()) {
    nlohmann::ordered_json Left = nlohmann::ordered_json::array();
    for (const ImageRun &Run : Record.NotDispatched) {
      Left.push_back({{JsonKey::Name, Run.Name}, {JsonKey::FileGuid, Run.FileGuid}, {JsonKey::Depex, Run.Depex}});
    }
    Document["notDispatched"] = std::move(Left);
  }
  Document["storeAfter"] = TokensJson(Record.After);
  if (Record.Error) {
    Document["error"] = {{"exitCode", static_cast<int>(Record.Error->Code)}, {JsonKey::Message, EscapeText(Record.Error->Message)}};
  } else {
    Document["error"] = nullptr;
  }
  // Indents by two spaces. With the library's default error handler, dump throws if a string is
  // not valid UTF-8.
  return Document.dump(2) + "\n";
}

}  // namespace Tools
