/*
 * Renders one ReportModel in two forms: TextReport as a list of lines, JsonReport as JSON text.
 * The text helpers each append their block to a shared list, so the order of calls is the order of
 * the report. The JSON side writes its outer punctuation by hand and leaves the values to
 * AppendJson, so each piece must end where the next one expects it. With Quiet both leave out the
 * events but keep the summary figures, the straps and the expectations.
 */
#include "Report.h"

#include "JsonDocument.h"
#include "JsonKeys.h"
#include "ReportJson.h"

namespace Reports {

namespace {

using Common::TextLines;
using Json = nlohmann::ordered_json;

// A table's heading and rows as the text report lays them out: the columns with a heading,
// each padded to its width, the row's trailing spaces cut.
std::string TableLine(const std::vector<Column> &Columns, const std::vector<std::string> &Texts,
                      const std::string &Indent) {
  std::string Line = Indent;
  for (size_t I = 0; I < Columns.size(); ++I) {
    if (!Columns[I].Heading) continue;
    // Width 0 means the text goes in unpadded. Texts is indexed like Columns, so it needs an entry
    // for the skipped columns too.
    Line += Columns[I].Width == 0 ? Texts[I] : PadTo(Texts[I], Columns[I].Width);
  }
  // For a line of spaces only the search returns npos, and adding 1 wraps it to 0, so the result
  // is an empty line.
  return Line.substr(0, Line.find_last_not_of(' ') + 1);
}

void TextTable(TextLines &Out, const std::vector<Column> &Columns, const std::vector<std::vector<Cell>> &Rows,
               const std::string &Indent) {
  std::vector<std::string> Headings;
  // A column without a heading gets an empty text as a placeholder, which keeps the heading list
  // as long as the column list that TableLine indexes.
  for (const Column &C : Columns) Headings.push_back(C.Heading ? C.Heading : "");
  Out.push_back(TableLine(Columns, Headings, Indent));
  for (const std::vector<Cell> &Row : Rows) {
    std::vector<std::string> Texts;
    for (const Cell &C : Row) Texts.push_back(C.Text);
    Out.push_back(TableLine(Columns, Texts, Indent));
  }
}

void TextImage(TextLines &Out, const ImageModel &Image) {
  Out.push_back("");
  Out.insert(Out.end(), Image.Heading.begin(), Image.Heading.end());
  for (const EventRow &Row : Image.Events) {
    // A row that joins the next has no line of its own; the store row with AfterLocate set names
    // the LocatePpi in front of its own call instead.
    if (!Row.Shown || Row.JoinsNext) continue;
    if (std::string(Row.Kind) == "store") {
      Out.push_back(std::string("  store  ") + (Row.AfterLocate ? "LocatePpi, " : "") + Row.Access);
    } else {
      // With the indent of 2 and the padding to 40, Reach begins 42 characters in whenever Access
      // fits its column.
      Out.push_back("  " + PadTo(Row.Access, 40) + Row.Reach);
    }
  }
  Out.insert(Out.end(), Image.Closing.begin(), Image.Closing.end());
}

void TextFinalState(TextLines &Out, const ReportModel &Model) {
  Out.push_back("");
  Out.push_back(
      "The board at the end: every GPIO register the images touched, before the first image -> after the last");
  if (Model.Registers.empty()) Out.push_back("  (none)");
  for (const RegisterRow &Row : Model.Registers) Out.push_back(Row.Line);
  // Without pads the second heading is left out altogether, whereas the register heading is kept
  // and followed by "(none)".
  if (Model.Pads.empty()) return;
  Out.push_back("Pads they touched, as they ended");
  for (const PadRow &Row : Model.Pads) Out.insert(Out.end(), Row.Lines.begin(), Row.Lines.end());
}

void TextSummary(TextLines &Out, const ReportModel &Model) {
  Out.push_back("");
  Out.push_back("Summary");
  std::vector<std::vector<Cell>> Rows;
  for (const ImageModel &Image : Model.Images) Rows.push_back(Image.Summary);
  TextTable(Out, ImageColumns(), Rows, "  ");
  Out.insert(Out.end(), Model.Afterword.begin(), Model.Afterword.end());
  Out.push_back("  " + Model.Publisher);
  Out.push_back("  straps (owner and lock at the start; level: what the board drives; read: the input an image read):");
  TextTable(Out, *Model.Straps.Columns, Model.Straps.Rows, "    ");
  Out.push_back("  store at the end: " + Model.StoreAfter);
  if (Model.Error) Out.push_back("  error: " + *Model.Error);
}

}  // namespace

TextLines TextReport(const ReportModel &Model, bool Quiet) {
  TextLines Out;
  Out.push_back(Model.BoardLine);
  for (const Note &N : Model.Notes)
    Out.push_back(std::string(N.Type == Note::Kind::Warning ? "  WARNING: " : "  ") + N.Text);
  Out.push_back("store at the start: " + Model.StoreBefore);
  // Quiet drops the legend, the filter banner, the images' lines and the final state. The filter
  // banner is printed only if it has text.
  if (!Quiet) {
    Out.insert(Out.end(), {"", "Each image's lines, in the order they happened: R/W, width in bits, address = value",
                           "for a physical access, then the hub register it reaches (and, for a write after a",
                           "read of the same register, what the write changed); \"(xN)\" for N identical",
                           "accesses in a row; \"store\" for a call to the configuration store with its result",
                           "(a LocatePpi that finds the store shares the line of the call after it)."});
    if (!Model.FilterBanner.empty()) Out.push_back(Model.FilterBanner);
    for (const ImageModel &Image : Model.Images) TextImage(Out, Image);
    TextFinalState(Out, Model);
  }
  TextSummary(Out, Model);
  if (Model.ExpectationLines) Out.insert(Out.end(), Model.ExpectationLines->begin(), Model.ExpectationLines->end());
  return Out;
}

// Written piece by piece: a trace may hold as many events as the access limit allows, and
// each event's record is made as it is written, never held with the rest.
std::string JsonReport(const ReportModel &Model, bool Quiet) {
  std::string Out = "{";
  bool FirstKey = true;
  // Each key writes the comma that ends the entry before it, so nothing trails after the last one.
  // Every call must be followed by exactly one value, either through Value or written by hand as
  // for the images.
  auto Key = [&](const char *Name) {
    Out += FirstKey ? "\n  " : ",\n  ";
    FirstKey = false;
    Out += JsonString(Name) + ": ";
  };
  auto Value = [&](const char *Name, const Json &Item) {
    Key(Name);
    AppendJson(Out, Item, 1);
  };
  Value(JsonKey::Board, Model.BoardJson);
  Value(JsonKey::StoreBefore, Model.StoreBeforeJson);
  Key(JsonKey::Images);
  // An empty list is closed here at once, and the matching test after the loop then adds no second
  // bracket.
  Out += Model.Images.empty() ? "[]" : "[";
  for (size_t I = 0; I < Model.Images.size(); ++I) {
    const ImageModel &Image = Model.Images[I];
    Json Record = RowJson(ImageColumns(), Image.Summary);
    // ordered_json keeps insertion order, so a key added now stands last in the record. The
    // splitting below depends on that: nothing may be added to Record after it.
    Record[JsonKey::Events] = nullptr;
    std::string Fields;
    // At depth 2 the text ends with the null of the events, a line break and the closing brace at
    // four spaces. The last "null" is therefore the events' one, even if earlier fields are null
    // too; cutting there also removes the brace, which is written again after the events.
    AppendJson(Fields, Record, 2);
    Out += (I == 0 ? "\n    " : ",\n    ");
    // An image that did not run, or any image under Quiet, keeps null for its events, which a
    // reader can tell from the empty list of an image that ran with no event shown.
    if (!Image.Ran || Quiet) {
      Out += Fields;
      continue;
    }
    // The record with its events, which stand last, in place of the null.
    Out += Fields.substr(0, Fields.rfind("null"));
    bool FirstEvent = true;
    for (const EventRow &Row : Image.Events) {
      // Only Shown counts here: a row that joins the next still gets its own record, unlike in the
      // text report.
      if (!Row.Shown) continue;
      Out += FirstEvent ? "[\n        " : ",\n        ";
      FirstEvent = false;
      // Row.Source is followed only now, so the event it points to must live until the report is
      // written. Depth 4 matches the eight spaces written before each record.
      AppendJson(Out, EventRecord(*Row.Source), 4);
    }
    // FirstEvent is still true if no row was shown, and then the opening bracket has not been
    // written either, so both are added together.
    Out += FirstEvent ? "[]" : "\n      ]";
    Out += "\n    }";
  }
  Out += Model.Images.empty() ? "" : "\n  ]";
  Value(JsonKey::NotDispatched, Model.NotDispatchedJson);
  Value(JsonKey::SearchEnded, Model.SearchEndedJson);
  Value(JsonKey::StoreAfter, Model.StoreAfterJson);
  Json Registers = Json::array(), Pads = Json::array();
  for (const RegisterRow &Row : Model.Registers) Registers.push_back(Row.Json);
  for (const PadRow &Row : Model.Pads) Pads.push_back(Row.Json);
  Value(JsonKey::FinalState, {{JsonKey::Registers, std::move(Registers)}, {JsonKey::Pads, std::move(Pads)}});
  Json Straps = Json::array();
  for (const std::vector<Cell> &Row : Model.Straps.Rows) Straps.push_back(RowJson(*Model.Straps.Columns, Row));
  Value(JsonKey::Straps, Straps);
  Value(JsonKey::Error, Model.ErrorJson);
  Value(JsonKey::Expectations, Model.ExpectationsJson);
  return Out + "\n}\n";
}

// ExpectedNumber decides the form of both sides. If it is set, each side is a number where it has
// one and falls back to its text otherwise: expected 5 with no FoundNumber gives the number 5 and
// the Found text. If it is not set, both are texts, even when FoundNumber has a value.
Json ExpectationJson(const Simulation::ExpectationResult &Check) {
  auto Value = [&](const std::optional<uint64_t> &Number, const std::string &Text) {
    if (Check.ExpectedNumber) return Number ? Json(*Number) : Json(Text);
    return Json(Text);
  };
  return {{JsonKey::What, Check.What},
          {JsonKey::Met, Check.Met},
          {JsonKey::Expected, Value(Check.ExpectedNumber, Check.Expected)},
          {JsonKey::Found, Value(Check.FoundNumber, Check.Found)}};
}

std::string JsonErrorReport(const Common::Error &Error, int ExitStatus) {
  // Uses the same top-level keys in the same order as JsonReport, so a script can read either
  // document alike. Images and notDispatched are empty lists rather than null, so a loop over them
  // simply finds nothing. A key added to one function belongs in the other as well.
  Json Document = {{JsonKey::Board, nullptr},
                   {JsonKey::StoreBefore, nullptr},
                   {JsonKey::Images, Json::array()},
                   {JsonKey::NotDispatched, Json::array()},
                   {JsonKey::SearchEnded, nullptr},
                   {JsonKey::StoreAfter, nullptr},
                   {JsonKey::FinalState, nullptr},
                   {JsonKey::Straps, nullptr},
                   {JsonKey::Error, {{JsonKey::ExitCode, ExitStatus}, {JsonKey::Message, Error.Message}}},
                   {JsonKey::Expectations, nullptr}};
  return JsonDocument(Document);
}

}  // namespace Reports
