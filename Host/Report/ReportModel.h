// A run as its reports show it, built once: the rows and fields of the summary, the trace,
// the pads, the straps, the store calls, the final state, the expectations and the
// warnings, each with its JSON key and value and the text it is shown as. The three
// writers (text, JSON, HTML) only lay the model out; none of them looks at the run.
// Outside text goes into the model as it is: each writer escapes it for its own output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BoardSummary.h"
#include "ExpectationCheck.h"
#include "HubModel.h"
#include "Simulation.h"
#include "TextLines.h"
#include "TraceFilter.h"

namespace Reports {

// A column of a table. Key: the field's JSON key (nullptr: shown only, not in the JSON
// record). Heading: the column's heading in the text report and on the page (nullptr: in
// the JSON record only). Width: the text report's column width (0: the last column).
struct Column {
  const char *Key;
  const char *Heading;
  size_t Width;
};

// One field of a row: its JSON value and the text its column shows.
struct Cell {
  nlohmann::ordered_json Value;
  std::string Text;
};

// Rows of cells, one per column, in the columns' order; the JSON record of a row is its
// keyed cells in that order. A new column is its entry in the columns and its cell in the
// row builder, side by side in ReportModel.cpp.
struct Table {
  const std::vector<Column> *Columns = nullptr;
  std::vector<std::vector<Cell>> Rows;
};

// A line under the board's line that the report states about it.
struct Note {
  enum class Kind : uint8_t { Info, Warning };
  Kind Type = Kind::Info;
  std::string Text;
};

// One event of an image's trace.
struct EventRow {
  const char *Kind = "";     // "read", "write" or "store"
  std::string Access;        // the access ("R32 0xFDAE0174 = 0x00000000") or the store call
  std::string Reach;         // what the access reaches and does; empty for a store call
  bool JoinsNext = false;    // a LocatePpi that found the store: the text shows it on the next line
  bool AfterLocate = false;  // the store call after such a LocatePpi
  bool Problem = false;      // the access is not modelled or breaks a rule
  bool Shown = true;         // the report's trace filter keeps it (the page filters on its own)
  std::optional<uint32_t> Group, FirstPad, LastPad;  // the pads it reaches, for the page's filter
  // The event itself, for its JSON record (EventRecord), which the JSON writer makes as it
  // writes: a trace may hold as many events as the access limit allows, and a record of
  // each held beside the document would double what a run keeps.
  const Simulation::Event *Source = nullptr;
};

struct ImageModel {
  std::string Name;
  bool Ran = false;
  std::vector<Cell> Summary;  // a row of the summary table (ImageColumns)
  Common::TextLines Heading;  // "Image 1 of 2: ..." and the module's dependency
  std::vector<EventRow> Events;
  Common::TextLines Closing;  // outcome, figures, board problems, the board id
};

struct RegisterRow {
  std::string Line;
  nlohmann::ordered_json Json;
};

struct PadRow {
  uint32_t Group = 0, Pad = 0;
  Common::TextLines Lines;  // DW0 and DW1, their fields, owner and bits
  nlohmann::ordered_json Json;
};

// The page's map: every pad of the group table as the run left it.
struct PadCell {
  uint32_t Group = 0, Pad = 0;
  const char *Colour = "";  // "input", "output", "inout", "off", "native"
  bool Foreign = false, HostOwned = false, Changed = false, Written = false;
  std::string Marks;   // "A1", "H", "C", "O", "G", "N"
  std::string Detail;  // its fields decoded, one line each
};

struct PadMapGroup {
  uint32_t Group = 0, Port = 0;
  std::vector<PadCell> Pads;
};

struct ReportModel {
  std::string BoardName;
  std::string BoardLine;    // the report's first line
  std::vector<Note> Notes;  // the configuration base's step, description, warnings, no group table
  nlohmann::ordered_json BoardJson;
  std::string StoreBefore, StoreAfter;  // the tokens as text
  nlohmann::ordered_json StoreBeforeJson, StoreAfterJson;
  std::string FilterBanner;  // which events the trace shows when a filter is active; empty otherwise
  std::vector<ImageModel> Images;
  Common::TextLines Afterword;  // modules not dispatched, where a file search ended
  nlohmann::ordered_json NotDispatchedJson, SearchEndedJson;
  std::vector<RegisterRow> Registers;
  std::vector<PadRow> Pads;
  std::vector<PadMapGroup> PadMap;
  std::string Publisher;  // the board id at the end and who published it
  Table Straps;
  std::optional<std::string> Error;
  nlohmann::ordered_json ErrorJson;
  // The board's [expect] table as checked; empty when it was not.
  std::optional<Common::TextLines> ExpectationLines;
  nlohmann::ordered_json ExpectationsJson;
};

// The summary table's columns, in the JSON record's order; the text and the page show the
// ones with a heading.
const std::vector<Column> &ImageColumns();

// The model refers to the record's events: Record outlives it.
// Filter: the events the text and JSON reports show (the summary and counts cover all of
// them). Final: the hub as the last image left it, for the page's pad map.
ReportModel BuildReportModel(const Simulation::BoardSummary &Board, const Simulation::SimulationRecord &Record,
                             int ErrorStatus, const std::vector<Simulation::ExpectationResult> *Expectations,
                             const TraceFilter &Filter, const Board::HubModel *Final = nullptr);

// A table's row as its JSON record: the keyed cells, in the columns' order.
nlohmann::ordered_json RowJson(const std::vector<Column> &Columns, const std::vector<Cell> &Row);

}  // namespace Reports
