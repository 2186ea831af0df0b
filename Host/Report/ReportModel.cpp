/*
 * Turns a finished run into a ReportModel, working out the text lines and the JSON values together
 * from the same records so that the two forms agree. BuildReportModel at the end drives it: board,
 * store, images, files not dispatched, final state, pad map, publisher, straps, error and
 * expectations, with the Add functions appending to the one model. Table rows are plain lists of
 * cells matched to a column list by position, and RowJson pairs them again to make objects. Event
 * rows point back into the simulation record, so the record has to outlive the model and stay
 * unmoved.
 */
#include "ReportModel.h"

#include <cassert>
#include <map>
#include <set>
#include <utility>

#include "RegisterNames.h"
#include "Hex.h"
#include "HubFamilies.h"
#include "HubFields.h"
#include "JsonKeys.h"
#include "PlatformAccess.h"
#include "ReportJson.h"
#include "Report.h"
#include "ReportText.h"
#include "StatusNames.h"

namespace Reports {

namespace {

using Common::Hex;
using Json = nlohmann::ordered_json;

// An empty text and a missing one both become null here, so a script tests one thing.
Json OrNull(const std::string &Text) { return Text.empty() ? Json(nullptr) : Json(Text); }
// Tests whether there is a value, not what it is: a stored 0 stays the number 0, and null means
// there was none.
Json OrNull(const std::optional<uint32_t> &Value) { return Value ? Json(*Value) : Json(nullptr); }

std::string YesNo(bool Value) { return Value ? "yes" : "no"; }
// Owner 0 is the host and a higher number is an agent, so 2 reads "agent 2".
std::string OwnerText(uint32_t Owner) { return Owner == 0 ? std::string("host") : "agent " + std::to_string(Owner); }

// Why a volume's file did not run: a kind of file the model does not dispatch, or a
// dependency that never held.
std::string NotDispatchedReason(const Simulation::ImageRun &Run) {
  // A reason recorded with the run wins; the dependency sentence below is the fallback for a run
  // that has none.
  if (!Run.NotDispatchedWhy.empty()) return Run.NotDispatchedWhy;
  return "its dependency " + Run.Depex + " never held (this board installs only the configuration-store PPI)";
}

std::string StatusText(uint32_t Status) { return Common::StatusName(Status) + " (" + Hex(Status, 8) + ")"; }

// The null pointer is tested before the length, so a null table whose length is also 0 reads "null
// pointer" and not "absent".
std::string SegmentTableText(const Simulation::StoreTokens &Tokens) {
  if (Tokens.SegmentTableNull) return "null pointer";
  if (Tokens.SegmentTableLength == 0) return "absent (Length 0)";
  return "platform table, Length " + std::to_string(Tokens.SegmentTableLength);
}

// The store's values by meaning, each with the number the images call it by when they
// all agree.
std::string TokensText(const Simulation::StoreTokens &Tokens, const Simulation::SimulationRecord &Record) {
  // The member pointer tells SharedLabel which of an image's three token numbers to compare, so
  // each value needs the pointer that belongs to it.
  return SharedLabel(Record, "board id", &Board::TokenNumbers::BoardId) + " " + Hex(Tokens.BoardId, 2) + ", " +
         SharedLabel(Record, "PCIe base", &Board::TokenNumbers::PcieBase) + " " + Hex(Tokens.PcieBase) + ", " +
         SharedLabel(Record, "segment table", &Board::TokenNumbers::SegmentTable) + " " + SegmentTableText(Tokens);
}

// "0x7D, 0x05, 0x06", and "(built in)" for an image without a token record.
std::string NumbersColumn(const Simulation::ImageRun &Run) {
  const Board::TokenNumbers &N = Run.StoreNumbers;
  return Hex(N.BoardId, 2) + ", " + Hex(N.PcieBase, 2) + ", " + Hex(N.SegmentTable, 2) +
         (Run.CarriesTokenRecord ? "" : " (built in)");
}

// Tests the segment table in the same order as SegmentTableText; the two must stay in step or text
// and JSON would name different states.
Json TokensJson(const Simulation::StoreTokens &Tokens) {
  // "null" is a word here, not a JSON null. The length is written in all three states, so the
  // state is to be read from the word.
  return {{JsonKey::BoardId, Tokens.BoardId},
          {JsonKey::PcieBase, Tokens.PcieBase},
          {JsonKey::SegmentTable, Tokens.SegmentTableNull          ? "null"
                                  : Tokens.SegmentTableLength == 0 ? "absent"
                                                                   : "table"},
          {JsonKey::SegmentTableLength, Tokens.SegmentTableLength}};
}

// Fills the board's name, its headline, the notes and the JSON object. The notes keep the order in
// which they are pushed: base rule, description, warnings, then the missing group table.
void AddBoard(ReportModel &Model, const Simulation::BoardSummary &Board) {
  std::string Family = Board::HubFamilyName(Board.DeviceId);
  Model.BoardName = Board.Name;
  Model.BoardLine = "boardsim: board \"" + Board.Name + "\" (" + Board.Source + "): hub " + Hex(Board.DeviceId, 4) +
                    " (" + Family + " family), configuration space at " +
                    (Board.ConfigBase == 0 ? std::string("no address") : Hex(Board.ConfigBase, 8)) + ", flash " +
                    (Board.FlashIgnoresStores ? "ignores stores" : "takes stores (--writable-data)");
  // Step 0 gives no note, but the JSON below still carries the step and the rule as they are.
  if (Board.ConfigBaseStep != 0) {
    Model.Notes.push_back({Note::Kind::Info, "configuration base, step " + std::to_string(Board.ConfigBaseStep) +
                                                 " of the firmware's rule: " + Board.ConfigBaseRule});
  }
  if (!Board.Description.empty()) Model.Notes.push_back({Note::Kind::Info, Board.Description});
  for (const std::string &Warning : Board.Warnings) Model.Notes.push_back({Note::Kind::Warning, Warning});
  if (!Board::HasGroupTable(Board.DeviceId)) {
    Model.Notes.push_back({Note::Kind::Info,
                           "no GPIO group table on this hub (only the server family has one): the "
                           "firmware configures and reads no pad, and the pad map shows the board "
                           "model's server-family groups"});
  }
  // Starts as an explicit array: a default Json is null, and a board without warnings would then
  // give null in place of [].
  Json Warnings = Json::array();
  for (const std::string &Warning : Board.Warnings) Warnings.push_back(Warning);
  // A braced list of pairs that begin with a string becomes a JSON object, and ordered_json keeps
  // the keys in the order written here.
  Model.BoardJson = {{JsonKey::Name, Board.Name},
                     {JsonKey::Source, Board.Source},
                     {JsonKey::Description, OrNull(Board.Description)},
                     {JsonKey::DeviceId, Board.DeviceId},
                     {JsonKey::Family, Family},
                     {JsonKey::ConfigBase, Board.ConfigBase},
                     {JsonKey::ConfigBaseStep, Board.ConfigBaseStep},
                     {JsonKey::ConfigBaseRule, Board.ConfigBaseRule},
                     {JsonKey::FlashIgnoresStores, Board.FlashIgnoresStores},
                     {JsonKey::Warnings, std::move(Warnings)}};
}

// The summary row of an image, one cell per ImageColumns entry.
std::vector<Cell> SummaryRow(const Simulation::ImageRun &Run, size_t Index) {
  // An image is in one of three states: not run, completed or faulted. The cells below depend on
  // which, and those that do not apply are null.
  const Emulator::DispatchResult &R = Run.Dispatch;
  // Both flags include Run.Ran because the dispatch result means nothing for an image that did not
  // run; it is then neither completed nor faulted.
  bool Completed = Run.Ran && R.Completed();
  bool Fault = Run.Ran && !R.Completed();
  // An image that did not run gets null and a blank cell, so it can be told from one that ran and
  // counted 0.
  auto Number = [&](uint64_t Value) { return Run.Ran ? Cell{Value, std::to_string(Value)} : Cell{nullptr, ""}; };
  // For columns that have a JSON key and no title: the value is kept and the text left blank.
  auto Only = [](Json Value) { return Cell{std::move(Value), ""}; };
  // An empty FileGuid marks an image given on its own, not found in a volume, so its module facts
  // are null. A module without a dependency keeps its empty string.
  auto Module = [&](Json Value) { return Only(Run.FileGuid.empty() ? Json(nullptr) : std::move(Value)); };
  std::string Status = !Run.Ran    ? "not run"
                       : Completed ? StatusText(R.Status)
                                   : "FAULT: " + std::string(Emulator::Describe(R.Result));
  // The order must be that of ImageColumns. RowJson checks the number of cells and not their
  // meaning, so two swapped cells would come out under each other's keys. Cells with a nullptr
  // value and a text belong to columns without a key.
  return {
      {Index, std::to_string(Index)},
      {Run.Name, Run.Name},
      Only(Run.Path),
      {Run.FlashAddress, Hex(Run.FlashAddress, 8)},
      Only(Run.Ran),
      Module(Run.FileGuid),
      Module(Run.Depex),
      Module(Run.Pass),
      Only(StoreNumbersJson(Run.StoreNumbers, Run.CarriesTokenRecord)),
      Only(Run.Ran ? Json(Emulator::Describe(R.Result)) : Json(nullptr)),
      Only(Run.Ran ? Json(R.Completed()) : Json(nullptr)),
      Only(Completed ? Json(R.Status) : Json(nullptr)),
      Only(Completed ? Json(Common::StatusName(R.Status)) : Json(nullptr)),
      Only(Fault ? Json(R.Message) : Json(nullptr)),
      Only(Fault ? Json(R.FaultEip) : Json(nullptr)),
      Only(Fault && Simulation::FaultHasAddress(R.Result) ? Json(R.FaultAddress) : Json(nullptr)),
      Only(OrNull(Run.FaultOffset)),
      Only(OrNull(Run.FaultFunction)),
      {nullptr, Status},
      Number(R.ImageInstructions),
      Number(R.TotalInstructions),
      Number(R.MaxStackDepth),
      Number(R.IgnoredStores),
      Number(Run.AccessCount),
      Number(Run.StoreCallCount),
      Number(Run.DeviceIdReadCount),
      {nullptr, Run.Ran ? NumbersColumn(Run) : ""},
      Number(Run.BoardIdBefore),
      Number(Run.BoardIdAfter),
      Only(Run.Unmodelled),
  };
}

EventRow MakeEventRow(const Simulation::Event &Entry) {
  EventRow Row;
  // Keeps the address of the event, not a copy: the vector that holds it must not grow or go away
  // while the row is in use.
  Row.Source = &Entry;
  // A store call touches no register, so it returns early and its reach, problem flag and pads
  // keep their defaults.
  if (Entry.Type == Simulation::Event::Kind::StoreCall) {
    Row.Kind = "store";
    Row.Access = StoreCallText(Entry);
    return Row;
  }
  Row.Kind = Entry.Access.Dir == Board::Direction::Read ? "read" : "write";
  Row.Access = AccessText(Entry.Access);
  Row.Reach = AccessReach(Entry);
  Row.Problem = !Entry.Problems.empty();
  const Simulation::AccessLocation &L = Entry.Location;
  if (L.Group) {  // a dword two groups share names no one pad
    Row.Group = L.Group;
    // A single known pad becomes a range of one, so pad 5 gives 5 to 5; a register that covers
    // several pads keeps its own first and last.
    Row.FirstPad = L.Pad ? L.Pad : L.FirstPad;
    Row.LastPad = L.Pad ? L.Pad : L.LastPad;
  }
  return Row;
}

// Builds one image's part of the report: heading, one row per event, then closing lines. Index
// counts from 1. Events the filter drops are still added with Shown false, so the rows match the
// run's events one to one.
void AddImage(ReportModel &Model, const Simulation::ImageRun &Run, size_t Index, size_t Count,
              const TraceFilter &Filter) {
  ImageModel Image;
  Image.Name = Run.Name;
  Image.Ran = Run.Ran;
  Image.Summary = SummaryRow(Run, Index);
  if (Run.FileGuid.empty()) {
    Image.Heading.push_back("Image " + std::to_string(Index) + " of " + std::to_string(Count) + ": " + Run.Name + " (" +
                            Run.Path + ") at flash address " + Hex(Run.FlashAddress, 8));
  } else {
    Image.Heading.push_back("Module " + std::to_string(Index) + " of " + std::to_string(Count) + ": " + Run.Name +
                            " (" + Run.FileGuid + ") in " + Run.Path + ", image at " + Hex(Run.FlashAddress, 8) +
                            (Run.Pass != 0 ? ", dispatched in pass " + std::to_string(Run.Pass) : std::string()));
    Image.Heading.push_back("  dependency: " + (Run.Depex.empty() ? std::string("none") : Run.Depex));
  }
  Image.Heading.push_back("  store tokens: " + StoreNumbersText(Run.StoreNumbers, Run.CarriesTokenRecord));
  // The summary row and heading are already set by now, so an image that did not run still appears
  // in the table, with no events and this one closing line.
  if (!Run.Ran) {
    Image.Closing.push_back("  not run: an earlier image ended the run");
    Model.Images.push_back(std::move(Image));
    return;
  }
  // One flag per event at the same index, worked out over the whole list before the rows are made.
  std::vector<bool> Shown = ShownEvents(Run.Events, Filter);
  bool Located = false;  // a LocatePpi that found the store goes on the line of the call it serves
  for (size_t I = 0; I < Run.Events.size(); ++I) {
    const Simulation::Event &Entry = Run.Events[I];
    EventRow Row = MakeEventRow(Entry);
    Row.Shown = Shown[I];
    if (Entry.Type == Simulation::Event::Kind::StoreCall) {
      bool Locate = Entry.Call.Op == Board::StoreOp::LocatePpi;
      // The last event has no successor; the null pointer makes the test below fail instead of
      // reading past the end.
      const Simulation::Event *Next = I + 1 < Run.Events.size() ? &Run.Events[I + 1] : nullptr;
      // The locate joins only when the very next event is a store call of another kind. For
      // Locate, Locate, Set8 the first locate keeps its own line and the second joins the Set8; an
      // access in between also keeps a locate on its own.
      Row.JoinsNext = Locate && Entry.Call.Value == 0 && Next && Next->Type == Simulation::Event::Kind::StoreCall &&
                      Next->Call.Op != Board::StoreOp::LocatePpi;
      Row.AfterLocate = Located;
      // Passes the join on to the next event, which is known to be a store call and so picks it up
      // at once. That call is no locate, so the flag falls back to false there.
      Located = Row.JoinsNext;
    }
    Image.Events.push_back(std::move(Row));
  }
  // Counts lines, not events: a joined locate shares the next row's line and is left out of both
  // numbers. Ten events with two joined locates make 8 lines, and if 3 of those are shown the
  // heading says "3 of its 8".
  if (!Describe(Filter).empty()) {
    size_t Kept = 0;
    for (const EventRow &Row : Image.Events) Kept += Row.Shown && !Row.JoinsNext ? 1 : 0;
    size_t Lines = 0;
    for (const EventRow &Row : Image.Events) Lines += Row.JoinsNext ? 0 : 1;
    Image.Heading.push_back("  filtered: " + std::to_string(Kept) + " of its " + std::to_string(Lines) +
                            " lines shown");
  }
  // The totals from here on come from the run, not from the rows above, so a filter does not
  // change them.
  const Emulator::DispatchResult &R = Run.Dispatch;
  Image.Closing.push_back("  " + OutcomeLine(Run));
  Image.Closing.push_back("  executed " + std::to_string(R.ImageInstructions) + " instructions in the image (" +
                          std::to_string(R.TotalInstructions) + " with the platform's services), used " +
                          std::to_string(R.MaxStackDepth) + " bytes of stack");
  Image.Closing.push_back("  " + std::to_string(Run.AccessCount) + " physical accesses, " +
                          std::to_string(Run.StoreCallCount) + " store calls");
  if (R.IgnoredStores != 0) {
    Image.Closing.push_back("  flash ignored " + std::to_string(R.IgnoredStores) +
                            " stores into the image's own range");
  }
  for (const std::string &Problem : Run.Unmodelled) Image.Closing.push_back("  board problem: " + Problem);
  // Compares the values at both ends of the run: an image that stored the id it found reads
  // "unchanged at", and a change from 0x00 to 0x05 reads "0x00 -> 0x05".
  Image.Closing.push_back("  " + TokenLabel("board id", Run.StoreNumbers.BoardId) + ": " +
                          (Run.BoardIdAfter == Run.BoardIdBefore
                               ? "unchanged at " + Hex(Run.BoardIdAfter, 2)
                               : Hex(Run.BoardIdBefore, 2) + " -> " + Hex(Run.BoardIdAfter, 2)));
  Model.Images.push_back(std::move(Image));
}

void AddNotDispatched(ReportModel &Model, const Simulation::SimulationRecord &Record) {
  // Set to an array before the loop so that a run with nothing left over gives [] and not null.
  Model.NotDispatchedJson = Json::array();
  for (const Simulation::ImageRun &Run : Record.NotDispatched) {
    Model.Afterword.push_back("  not dispatched: " + Run.Name + " (" + Run.FileGuid + "): " + NotDispatchedReason(Run));
    Model.NotDispatchedJson.push_back({{JsonKey::Name, Run.Name},
                                       {JsonKey::FileGuid, Run.FileGuid},
                                       {JsonKey::Depex, Run.Depex},
                                       {JsonKey::Reason, NotDispatchedReason(Run)}});
  }
  // Stays null unless the record says where the file search ended; the offset and states are then
  // given with the same sentence the text shows.
  Model.SearchEndedJson = nullptr;
  if (const std::optional<Simulation::VolumeSearchEnd> &End = Record.SearchEnded) {
    Model.Afterword.push_back("  file search ended: " + Simulation::SearchEndText(*End));
    Model.SearchEndedJson = {{JsonKey::FileGuid, End->FileGuid}, {JsonKey::Name, OrNull(End->Name)},
                             {JsonKey::Offset, End->Offset},     {JsonKey::StoredState, End->StoredState},
                             {JsonKey::State, End->State},       {JsonKey::Message, Simulation::SearchEndText(*End)}};
  }
}

// The board id at the end, and the last image whose Set8 of it the store took.
std::string PublisherText(const Simulation::SimulationRecord &Record) {
  std::string Publisher;
  for (const Simulation::ImageRun &Run : Record.Images) {
    for (const Simulation::Event &Entry : Run.Events) {
      if (Entry.Type == Simulation::Event::Kind::StoreCall && Entry.Call.Op == Board::StoreOp::Set8 &&
          Entry.Meaning == Simulation::TokenMeaning::BoardId && Entry.CallStatus == 0) {
        // Each later match overwrites the earlier one, so the last image wins. A Set8 with a
        // nonzero status is passed over: if the first image stores the id and the second is
        // refused, the first is named.
        Publisher = Run.Name;
      }
    }
  }
  std::string Text =
      BoardIdLabel(Record) + ": " + Hex(Record.After.BoardId, 2) + " (" + std::to_string(Record.After.BoardId) + ")";
  // This test comes first because the id can be 0 with no image having stored it; the line below
  // names a publisher and needs one.
  if (Publisher.empty()) return Text + ", written by no image";
  // 0 means "not determined": an image that stored it published no identifier.
  if (Record.After.BoardId == 0) return Text + ", not determined (" + Publisher + " stored 0)";
  return Text + ", published by " + Publisher;
}

// One string with line breaks, for a single pad of the map; AddPadMap appends a last line about
// changes. An NMI value that is absent means the group has no such enable, which differs from
// "no".
std::string PadDetail(const Simulation::PadState &P) {
  return "group " + std::to_string(P.Group) + " pad " + std::to_string(P.Pad) + "\nDW0 " + Hex(P.Dw0, 8) + ", DW1 " +
         Hex(P.Dw1, 8) + "\n" + P.Configuration + "\nowner " + OwnerText(P.Owner) + ", host-owned " +
         YesNo(P.HostOwned) + "\nGPE enable " + YesNo(P.GpeEnabled) + ", NMI enable " +
         (P.NmiEnabled ? YesNo(*P.NmiEnabled) : std::string("none in this group")) + "\nconfiguration lock " +
         YesNo(P.ConfigLocked) + ", output lock " + YesNo(P.OutputLocked);
}

// A pad's DW0 and DW1 fields as one object, each field's value a number.
Json PadFieldsJson(const Simulation::PadState &P) {
  Json Fields = Json::object();
  // The key array is indexed by field id. This catches a field added without a key, but not keys
  // in a different order from the ids.
  static_assert(std::size(JsonKey::PadFieldKeys) == Simulation::PadFieldCount);
  for (const Simulation::PadFieldValue &Field : P.Fields) {
    // The key comes from the field's own id and not its place in P.Fields, so the order of that
    // list affects only the order of the output.
    Fields[JsonKey::PadFieldKeys[static_cast<unsigned>(Field.Field->Id)]] = Field.Value;
  }
  return Fields;
}

// Adds the registers and pads of the end state. Text and JSON of a row are made from the same
// entry, and a change to one usually needs the matching change to the other.
void AddFinalState(ReportModel &Model, const Simulation::FinalState &End) {
  for (const Simulation::RegisterState &Register : End.Registers) {
    // The widths line up the columns: "0x" and eight digits take 10 of 12, and two such values
    // with the arrow take 24 of 28. A register that ended as it began is still listed, without
    // "(changed)".
    Model.Registers.push_back({"  " + PadTo(Hex(Register.Address, 8), 12) +
                                   PadTo(Hex(Register.Before, 8) + " -> " + Hex(Register.After, 8), 28) +
                                   Register.Where + (Register.Before == Register.After ? "" : "  (changed)"),
                               {{JsonKey::Address, Register.Address},
                                {JsonKey::Where, Register.Where},
                                {JsonKey::Before, Register.Before},
                                {JsonKey::After, Register.After}}});
  }
  for (const Simulation::PadState &P : End.Pads) {
    PadRow Row;
    Row.Group = P.Group;
    Row.Pad = P.Pad;
    Row.Lines = {"  group " + std::to_string(P.Group) + " pad " + std::to_string(P.Pad) + ": DW0 " + Hex(P.Dw0, 8) +
                     ", DW1 " + Hex(P.Dw1, 8),
                 "    " + P.Configuration,
                 "    owner " + OwnerText(P.Owner) + ", host-owned " + YesNo(P.HostOwned) + ", GPE enable " +
                     YesNo(P.GpeEnabled) + ", NMI enable " +
                     (P.NmiEnabled ? YesNo(*P.NmiEnabled) : std::string("none in this group")) +
                     ", configuration lock " + YesNo(P.ConfigLocked) + ", output lock " + YesNo(P.OutputLocked)};
    // The JSON gives the configuration as separate numeric fields, where the text line prints it
    // as a sentence.
    Row.Json = {{JsonKey::Group, P.Group},
                {JsonKey::Pad, P.Pad},
                {JsonKey::Dw0, P.Dw0},
                {JsonKey::Dw1, P.Dw1},
                {JsonKey::Configuration, PadFieldsJson(P)},
                {JsonKey::Owner, P.Owner},
                {JsonKey::HostOwned, P.HostOwned},
                {JsonKey::GpeEnabled, P.GpeEnabled},
                {JsonKey::NmiEnabled, P.NmiEnabled ? Json(*P.NmiEnabled) : Json(nullptr)},
                {JsonKey::ConfigLocked, P.ConfigLocked},
                {JsonKey::OutputLocked, P.OutputLocked}};
    Model.Pads.push_back(std::move(Row));
  }
}

// The pad as the page's map colours it: the mode and direction.
const char *PadColour(uint32_t Dw0) {
  // Any nonzero mode is native, and the direction bits are then not looked at. For mode 0, value 1
  // gives "input", 2 gives "output" and 3, with both directions disabled, gives "off".
  if (GetField(Dw0, PadMode) != 0) return "native";
  switch (GetField(Dw0, PadRxTxDisable)) {
    case 0: return "inout";
    case 1: return "input";   // transmit disabled
    case 2: return "output";  // receive disabled
    default: return "off";
  }
}

// Compares the raw values and leaves out the texts and fields decoded from them. A state added to
// PadState has to be added here too, or the map would not mark a change in it. Two absent NMI
// values count as equal.
bool SamePad(const Simulation::PadState &A, const Simulation::PadState &B) {
  return A.Dw0 == B.Dw0 && A.Dw1 == B.Dw1 && A.Owner == B.Owner && A.HostOwned == B.HostOwned &&
         A.GpeEnabled == B.GpeEnabled && A.NmiEnabled == B.NmiEnabled && A.ConfigLocked == B.ConfigLocked &&
         A.OutputLocked == B.OutputLocked;
}

// The pads an image wrote a field of: a write of the pad's DW0 or DW1, or a write of a
// one-bit-per-pad register that is the pad's. A read-modify-write of such a register writes
// every pad's bit of the dword back: it counts for the pads whose bit it changed, and one
// that changed no bit for the pads whose bit it wrote as 1 (a plain write too). A pad that
// was only read, or whose bit went along in another pad's update, is not written.
std::set<std::pair<uint32_t, uint32_t>> WrittenPads(const Simulation::SimulationRecord &Record) {
  std::set<std::pair<uint32_t, uint32_t>> Written;
  for (const Simulation::ImageRun &Run : Record.Images) {
    // Starts empty for each image, so a write is not paired with a read that an earlier image
    // made.
    std::map<uint32_t, uint32_t> LastRead;  // dword address -> the value its last read gave
    for (const Simulation::Event &Entry : Run.Events) {
      const Board::Access &A = Entry.Access;
      // Register values are compared as whole dwords; narrower accesses are left out, reads as
      // well as writes.
      if (Entry.Type != Simulation::Event::Kind::Access || A.Width != 4) continue;
      if (A.Dir == Board::Direction::Read) {
        LastRead[A.Address] = A.Value;
        continue;
      }
      auto Read = LastRead.find(A.Address);
      // With 0x0F read and 0x1F written, Changed is 0x10 and just that bit's pad counts. With 0x0F
      // written back, Changed is 0 and Aimed falls back to 0x0F, so four bits count. With no
      // earlier read the written value is used directly.
      uint32_t Changed = Read == LastRead.end() ? 0 : Read->second ^ A.Value;
      uint32_t Aimed = Changed != 0 ? Changed : A.Value;
      for (const Board::RegisterUse &Use : Board::RegisterUsesAt(A.Address)) {
        // LastPad belongs to the range, hence <=. One address can have several uses, which is how
        // a dword shared by two groups reaches the pads of both.
        for (uint32_t Pad = Use.FirstPad; Pad <= Use.LastPad; ++Pad) {
          std::optional<Board::PadRegister> Bit = Board::IsOneBitPerPad(Use.Register)
                                                      ? Board::LocatePadRegister(Use.Group, Use.Register, Pad)
                                                      : std::nullopt;
          // A per-pad register counts whatever value was written. A one-bit register counts if the
          // pad has a place in it and its bit in Aimed is set, so writing 0 over 0 marks no pad.
          if (Board::IsPerPad(Use.Register) || (Bit && GetField(Aimed, Bit->Field) != 0))
            Written.insert({Use.Group, Pad});
        }
      }
      // A read serves one write. A second write without a fresh read would otherwise be compared
      // with a value that the first has already replaced.
      LastRead.erase(A.Address);
    }
  }
  return Written;
}

void AddPadMap(ReportModel &Model, const Simulation::SimulationRecord &Record, const Board::HubModel &Final) {
  // The hub before the first image: the final one with every touched register put back.
  Board::HubModel Initial = Final;
  // Initial is a copy, so Final stays as the run left it. Registers the record does not list are
  // taken as unchanged.
  for (const Simulation::RegisterState &Register : Record.End.Registers)
    Initial.SetRegister(Register.Address, Register.Before);
  std::set<std::pair<uint32_t, uint32_t>> Written = WrittenPads(Record);
  // Groups and pads are counted from the board files, not from the hub, so the map has the same
  // shape on a hub without a group table.
  for (uint32_t Group = 0; Group < BoardFiles::GroupCount(); ++Group) {
    PadMapGroup Row{Group, BoardFiles::GroupPort(Group), {}};
    for (uint32_t Pad = 0; Pad < BoardFiles::PadCount(Group); ++Pad) {
      Simulation::PadState P = Simulation::DecodePad(Final, Group, Pad);
      PadCell Cell;
      Cell.Group = Group;
      Cell.Pad = Pad;
      Cell.Colour = PadColour(P.Dw0);
      Cell.Foreign = P.Owner != 0;
      Cell.HostOwned = P.HostOwned;
      // Compares the two ends of the run: a pad that was altered and then put back is not changed,
      // and can still count as written below.
      Cell.Changed = !SamePad(P, Simulation::DecodePad(Initial, Group, Pad));
      // Excludes changed pads, so the two flags are never both set and the detail gets at most one
      // closing line.
      Cell.Written = !Cell.Changed && Written.count({Group, Pad}) != 0;
      // The letters keep a fixed order. A pad owned by agent 2, host-owned and with its output
      // locked gives "A2HO"; one owned by the host gets no A.
      Cell.Marks = std::string(P.Owner != 0 ? "A" + std::to_string(P.Owner) : "") + (P.HostOwned ? "H" : "") +
                   (P.ConfigLocked ? "C" : "") + (P.OutputLocked ? "O" : "") + (P.GpeEnabled ? "G" : "") +
                   (P.NmiEnabled.value_or(false) ? "N" : "");
      Cell.Detail = PadDetail(P) + (Cell.Changed   ? "\nchanged by the images"
                                    : Cell.Written ? "\nwritten by an image, unchanged"
                                                   : "");
      Row.Pads.push_back(std::move(Cell));
    }
    Model.PadMap.push_back(std::move(Row));
  }
}

// A column with no key is for the text table and one with no title is for JSON, so a fact can have
// a readable form and separate values. The list is static because the model keeps a pointer to it.
const std::vector<Column> &StrapColumns() {
  static const std::vector<Column> Columns = {
      {JsonKey::Strap, "strap", 7},         {JsonKey::Group, nullptr, 0},
      {JsonKey::Pad, nullptr, 0},           {nullptr, "pad", 17},
      {JsonKey::PadId, "pad id", 12},       {JsonKey::Owner, "owner", 9},
      {JsonKey::HostOwned, nullptr, 0},     {JsonKey::ConfigLocked, nullptr, 0},
      {JsonKey::OutputLocked, nullptr, 0},  {nullptr, "locked", 8},
      {JsonKey::BoardLevel, "level", 7},    {JsonKey::LevelRead, "read", 6},
      {JsonKey::IdentifierBit, nullptr, 0}, {JsonKey::BitGiven, nullptr, 0},
      {nullptr, "identifier bit", 0},
  };
  return Columns;
}

std::string LockText(const Simulation::StrapSummary &Strap) {
  // Both locks are tested first, or a pad with both would read "config".
  if (Strap.ConfigLocked && Strap.OutputLocked) return "both";
  if (Strap.ConfigLocked) return "config";
  if (Strap.OutputLocked) return "output";
  return "no";
}

void AddStraps(ReportModel &Model, const std::vector<Simulation::StrapSummary> &Straps) {
  Model.Straps.Columns = &StrapColumns();
  // Gives levels and bits as the numbers 1 and 0 instead of true and false, and null where there
  // is no value.
  auto Bit = [](const std::optional<bool> &Value) { return Value ? Json(*Value ? 1 : 0) : Json(nullptr); };
  auto Only = [](Json Value) { return Cell{std::move(Value), ""}; };
  for (const Simulation::StrapSummary &S : Straps) {
    // Reads "bit 2 = 1" when an identifier was published and "bit 2 (none published)" when not, so
    // a missing bit is not taken for 0.
    std::string Identifier =
        "bit " + std::to_string(S.IdentifierBit) +
        (S.BitGiven ? " = " + std::to_string(*S.BitGiven ? 1 : 0) : std::string(" (none published)"));
    // The fifteen cells follow StrapColumns by position; a change to one list needs the same
    // change in the other. A level that was not read is "-" in the text and null in JSON.
    Model.Straps.Rows.push_back({
        {S.Strap, std::to_string(S.Strap)},
        Only(S.Group),
        Only(S.Pad),
        {nullptr, "group " + std::to_string(S.Group) + " pad " + std::to_string(S.Pad)},
        {S.PadId, Hex(S.PadId, 8)},
        {S.Owner, OwnerText(S.Owner)},
        Only(S.HostOwned),
        Only(S.ConfigLocked),
        Only(S.OutputLocked),
        {nullptr, LockText(S)},
        {S.BoardLevel ? 1 : 0, S.BoardLevel ? "1" : "0"},
        {Bit(S.LevelRead), S.LevelRead ? (*S.LevelRead ? "1" : "0") : "-"},
        Only(S.IdentifierBit),
        Only(Bit(S.BitGiven)),
        {nullptr, Identifier},
    });
  }
}

}  // namespace

// The order here fixes the order of the table's columns and of the JSON keys, and SummaryRow must
// follow it. A column with width 0 and a title is the last one printed on its line.
const std::vector<Column> &ImageColumns() {
  static const std::vector<Column> Columns = {
      {JsonKey::Index, "#", 3},
      {JsonKey::Name, "image", 20},
      {JsonKey::Path, nullptr, 0},
      {JsonKey::FlashAddress, "flash", 12},
      {JsonKey::Ran, nullptr, 0},
      {JsonKey::FileGuid, nullptr, 0},
      {JsonKey::Depex, nullptr, 0},
      {JsonKey::Pass, nullptr, 0},
      {JsonKey::StoreTokens, nullptr, 0},
      {JsonKey::Outcome, nullptr, 0},
      {JsonKey::Completed, nullptr, 0},
      {JsonKey::Status, nullptr, 0},
      {JsonKey::StatusName, nullptr, 0},
      {JsonKey::Message, nullptr, 0},
      {JsonKey::FaultEip, nullptr, 0},
      {JsonKey::FaultAddress, nullptr, 0},
      {JsonKey::FaultOffset, nullptr, 0},
      {JsonKey::FaultFunction, nullptr, 0},
      {nullptr, "entry status", 36},
      {JsonKey::ImageInstructions, "instructions", 14},
      {JsonKey::TotalInstructions, nullptr, 0},
      {JsonKey::MaxStackDepth, "stack", 8},
      {JsonKey::IgnoredStores, nullptr, 0},
      {JsonKey::AccessCount, "accesses", 10},
      {JsonKey::StoreCallCount, "store calls", 13},
      {JsonKey::DeviceIdReads, "device-id reads", 17},
      {nullptr, "store tokens (board id, PCIe base, segment table)", 0},
      {JsonKey::BoardIdBefore, nullptr, 0},
      {JsonKey::BoardIdAfter, nullptr, 0},
      {JsonKey::Unmodelled, nullptr, 0},
  };
  return Columns;
}

Json RowJson(const std::vector<Column> &Columns, const std::vector<Cell> &Row) {
  // The loop below indexes the row by the number of columns, so a shorter row would be read past
  // its end where assert is compiled out.
  assert(Row.size() == Columns.size() && "a row has one cell per column");
  Json Record = Json::object();
  for (size_t I = 0; I < Columns.size(); ++I) {
    // Columns without a key are skipped: they repeat for a reader what other cells give as values.
    if (Columns[I].Key) Record[Columns[I].Key] = Row[I].Value;
  }
  return Record;
}

// Expectations and Final may be null. Without Final the pad map stays empty; without Expectations
// their JSON is null, while a list with no entries gives []. ErrorStatus is used only when the
// record holds an error.
ReportModel BuildReportModel(const Simulation::BoardSummary &Board, const Simulation::SimulationRecord &Record,
                             int ErrorStatus, const std::vector<Simulation::ExpectationResult> *Expectations,
                             const TraceFilter &Filter, const Board::HubModel *Final) {
  ReportModel Model;
  AddBoard(Model, Board);
  Model.StoreBefore = TokensText(Record.Before, Record);
  Model.StoreAfter = TokensText(Record.After, Record);
  Model.StoreBeforeJson = TokensJson(Record.Before);
  Model.StoreAfterJson = TokensJson(Record.After);
  // An empty description means no filter is in force, and the banner is then left unset; AddImage
  // makes the same test for its "filtered" line.
  if (std::string Options = Describe(Filter); !Options.empty()) {
    Model.FilterBanner = "FILTERED (" + Options +
                         "): each image shows only the events the filter keeps; its counts and "
                         "the summary cover every event.";
  }
  size_t Index = 0;
  // Index is raised before the call, so the first of three images is "1 of 3".
  for (const Simulation::ImageRun &Run : Record.Images) AddImage(Model, Run, ++Index, Record.Images.size(), Filter);
  AddNotDispatched(Model, Record);
  AddFinalState(Model, Record.End);
  if (Final) AddPadMap(Model, Record, *Final);
  Model.Publisher = PublisherText(Record);
  AddStraps(Model, Record.Straps);
  // Null is what a script sees for a run without an error; the object replaces it below.
  Model.ErrorJson = nullptr;
  if (Record.Error) {
    Model.Error = Record.Error->Message;
    Model.ErrorJson = {{JsonKey::ExitCode, ErrorStatus}, {JsonKey::Message, Record.Error->Message}};
  }
  Model.ExpectationsJson = nullptr;
  if (Expectations) {
    Model.ExpectationLines = Simulation::ExpectationsText(*Expectations);
    Model.ExpectationsJson = Json::array();
    for (const Simulation::ExpectationResult &Check : *Expectations)
      Model.ExpectationsJson.push_back(ExpectationJson(Check));
  }
  return Model;
}

}  // namespace Reports
