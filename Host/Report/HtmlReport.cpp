/*
 * Builds the whole page as one string: each section function appends its part to the same buffer,
 * in the order the page shows them. Text from the model passes through Html before it enters
 * markup, while numbers, P.Colour and Row.Kind go in as they stand. The sections and the script
 * meet only through element ids, class names and data attributes, so renaming one of these means
 * changing both sides. The script is appended last, since it looks its elements up as soon as it
 * runs.
 */
#include "HtmlReport.h"

#include "Hex.h"
#include "HtmlText.h"

namespace Reports {

namespace {

// Used alike for element text and for the title attribute. Text must pass through it exactly once:
// a second pass would turn the ampersand of each entity into another entity, and the reader would
// see the escape instead of the character.
std::string Html(const std::string &Text) { return HtmlText(Text); }

// PadCell::Colour has to be one of the class names input, output, inout, off or native to get a
// background. The foreign rule must stay below those five, because their background shorthand
// resets background-image and, at equal weight, the later rule wins. Hatching, bottom border and
// outer ring use different properties, so the marks can be combined on one pad. Neither raw string
// may contain a closing parenthesis directly followed by a double quote, which would end the
// literal early.
const char *const Style = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#1a1a1a;background:#fff}
h1{font-size:1.4em;margin:0 0 .3em}h2{font-size:1.15em;margin:1.4em 0 .4em;border-bottom:1px solid #ccc}
table{border-collapse:collapse}td,th{padding:2px 8px;text-align:left;vertical-align:top}
table.list tr:nth-child(even){background:#f4f4f4}table.list th{background:#e4e4e4}
code,pre,.mono{font-family:ui-monospace,monospace;font-size:12px}
.map td{padding:1px}.map td.g{font-weight:600;white-space:nowrap;padding-right:10px}
.pad{width:30px;height:32px;border:1px solid #777;border-radius:4px;font:11px/1.1 ui-monospace,monospace;
 text-align:center;padding:1px;position:relative;cursor:default;box-sizing:border-box}
.pad:focus,.pad.selected{outline:3px solid #0050d0;outline-offset:1px}
.pad .n{font-weight:700}.pad .k{font-size:9px;letter-spacing:-.5px}
.input{background:#bcd9f7}.output{background:#bfe8bf}.inout{background:#a7e0dc}.off{background:#ddd}.native{background:#f3d19b}
.foreign{background-image:repeating-linear-gradient(45deg,transparent 0 4px,rgba(0,0,0,.22) 4px 6px)}
.host{border-bottom:4px solid #333}
.changed{box-shadow:0 0 0 3px #d01818}.written{box-shadow:0 0 0 3px #d01818;border-style:dashed}
.legend span.pad{display:inline-block;vertical-align:middle;margin:0 4px 0 12px}
#pad-details{background:#f7f7f7;border:1px solid #ccc;padding:6px;min-height:7em;white-space:pre-wrap;max-width:60em}
.filters label{margin-right:14px}.filters input{width:5em}
tr.write td.dir{color:#b00000;font-weight:600}tr.store td.dir{color:#5a3a9a}
.problem{color:#b00000;font-weight:600}.fail{color:#b00000;font-weight:700}
.warning{color:#8a4b00;font-weight:600}.note{color:#333}
)";

// Runs after the page is built: cell details on hover or focus, and the trace filter,
// taken from and kept in the URL fragment. Any script error is written into the page.
const char *const Script = R"(
window.onerror=function(m,s,l){var e=document.getElementById('script-error')||document.createElement('pre');
 e.id='script-error';e.textContent='script error: '+m+' (line '+l+')';document.body.prepend(e);};
(function(){
 var details=document.getElementById('pad-details');
 function show(c){details.textContent=c.getAttribute('title');
  var old=document.querySelector('#pad-map .selected');if(old)old.classList.remove('selected');c.classList.add('selected');}
 document.querySelectorAll('#pad-map .pad').forEach(function(c){
  c.addEventListener('focus',function(){show(c);});c.addEventListener('mouseenter',function(){show(c);});});
 var names=['image','group','pad','dir'],rows=document.querySelectorAll('#trace tbody tr');
 function field(n){return document.getElementById('filter-'+n);}
 function apply(){
  var f={};names.forEach(function(n){f[n]=field(n).value.trim();});
  var shown=0;
  rows.forEach(function(r){
   var ok=(!f.image||r.dataset.image===f.image)&&(!f.group||r.dataset.group===f.group)&&(!f.dir||r.dataset.dir===f.dir);
   if(ok&&f.pad){var p=Number(f.pad),lo=r.dataset.first,hi=r.dataset.last;
    ok=lo!==undefined&&lo!==''&&Number(lo)<=p&&p<=Number(hi);}
   r.hidden=!ok;if(ok)shown++;});
  document.getElementById('shown-count').textContent=String(shown);
  var c=f.group&&f.pad&&document.querySelector('#pad-map .pad[data-group="'+Number(f.group)+'"][data-pad="'+Number(f.pad)+'"]');
  if(c)show(c);
 }
 function fromHash(){
  var q=new URLSearchParams(location.hash.replace(/^#/,''));
  names.forEach(function(n){field(n).value=q.get(n)||'';});apply();
 }
 function toHash(){
  var q=new URLSearchParams();names.forEach(function(n){var v=field(n).value.trim();if(v)q.set(n,v);});
  history.replaceState(null,'','#'+q.toString());apply();
 }
 names.forEach(function(n){field(n).addEventListener('input',toHash);field(n).addEventListener('change',toHash);});
 window.addEventListener('hashchange',fromHash);
 fromHash();
 document.body.setAttribute('data-ready','1');
})();
)";

// The error line and the expectations block are written only when the model holds them, so a page
// without the element with id error is one whose model carried no error.
void Summary(std::string &Out, const ReportModel &Model) {
  Out += "<h1>boardsim: board &quot;" + Html(Model.BoardName) + "&quot;</h1>\n<p id=\"board\">" +
         Html(Model.BoardLine) + "</p>\n<ul id=\"notes\">\n";
  for (const Note &N : Model.Notes) {
    bool Warning = N.Type == Note::Kind::Warning;
    // Each alternative also supplies the end of the opening tag, so the class and the visible
    // WARNING prefix come from one choice and cannot disagree.
    Out += std::string("<li class=\"") + (Warning ? "warning\">WARNING: " : "note\">") + Html(N.Text) + "</li>\n";
  }
  Out += "</ul>\n<p>store at the start: " + Html(Model.StoreBefore) + "</p>\n";
  Out += "<h2>Summary</h2>\n<table class=\"list\" id=\"summary\"><tr>";
  for (const Column &C : ImageColumns()) {
    // A null Heading marks a column that the tables leave out. The test also has to come before
    // Html, which would build a std::string from the null pointer.
    if (C.Heading) Out += "<th>" + Html(C.Heading) + "</th>";
  }
  Out += "</tr>\n";
  for (const ImageModel &Image : Model.Images) {
    Out += "<tr>";
    // Image.Summary runs parallel to ImageColumns(), with a cell for the columns without a heading
    // too. That is why the loop goes by index and skips the same columns as the heading row:
    // dropping such cells from the model would shift the rest.
    for (size_t I = 0; I < ImageColumns().size(); ++I) {
      if (!ImageColumns()[I].Heading) continue;
      const std::string &Text = Image.Summary[I].Text;
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test: a text beginning with FAULT is marked, one that has the word further on is not.
      bool Fault = Text.rfind("FAULT", 0) == 0;
      Out += std::string("<td") + (Fault ? " class=\"fail\"" : "") + ">" + Html(Text) + "</td>";
    }
    Out += "</tr>\n";
  }
  Out += "</table>\n";
  for (const std::string &Line : Model.Afterword) Out += "<p>" + Html(Line) + "</p>\n";
  Out += "<p id=\"publisher\">" + Html(Model.Publisher) + "</p>\n";
  Out += "<p>store at the end: " + Html(Model.StoreAfter) + "</p>\n";
  if (Model.Error) Out += "<p class=\"fail\" id=\"error\">error: " + Html(*Model.Error) + "</p>\n";
  if (Model.ExpectationLines) {
    Out += "<pre id=\"expectations\">";
    for (const std::string &Line : *Model.ExpectationLines) Out += Html(Line) + "\n";
    Out += "</pre>\n";
  }
}

// Writes one table row per group and one focusable cell per pad. A cell carries its full decoded
// text in the title attribute, from which the script copies it into the details box on hover or
// focus.
void PadMap(std::string &Out, const ReportModel &Model) {
  Out +=
      "<h2>Pads at the end</h2>\n<p class=\"legend\">colour: <span class=\"pad input\"></span>GPIO input"
      "<span class=\"pad output\"></span>GPIO output<span class=\"pad inout\"></span>GPIO input and output"
      "<span class=\"pad off\"></span>both buffers off<span class=\"pad native\"></span>native function"
      "<br>marks: <span class=\"pad input foreign\"></span>owned by another agent (A1-A3)"
      "<span class=\"pad input host\"></span>host-owned (H)<span class=\"pad input changed\"></span>changed by an image"
      "<span class=\"pad input written\"></span>written, unchanged: an image wrote the pad's DW0 or DW1, or "
      "its bit of a one-bit-per-pad register (a read-modify-write counts for the pads whose bit it changed; one "
      "that changed no bit, for those whose bit it wrote as 1); a pad only read is not marked &middot; "
      "C configuration lock, O output lock, G GPE enable, N NMI enable</p>\n<table class=\"map\" id=\"pad-map\">\n";
  for (const PadMapGroup &Group : Model.PadMap) {
    Out += "<tr><td class=\"g\">group " + std::to_string(Group.Group) + " <span class=\"mono\">(port " +
           Common::Hex(Group.Port, 2) + ")</span></td>";
    for (const PadCell &P : Group.Pads) {
      // The class list is one colour plus the marks that apply, for example "pad input foreign
      // changed". Changed is tested before Written because both draw their ring with box-shadow,
      // and the legend defines written as written but unchanged.
      std::string Class = std::string("pad ") + P.Colour + (P.Foreign ? " foreign" : "") +
                          (P.HostOwned ? " host" : "") +
                          (P.Changed   ? " changed"
                           : P.Written ? " written"
                                       : "");
      // The tabindex makes a plain div reachable by keyboard, without which the focus handler
      // would never fire. The script finds a cell by data-group and data-pad when both filters are
      // filled in. Line feeds in Detail survive as character references, and the script puts the
      // title back as textContent, so it is not parsed as markup a second time.
      Out += "<td><div class=\"" + Class + "\" tabindex=\"0\" data-group=\"" + std::to_string(P.Group) +
             "\" data-pad=\"" + std::to_string(P.Pad) + "\" title=\"" + Html(P.Detail) + "\"><span class=\"n\">" +
             std::to_string(P.Pad) + "</span><br><span class=\"k\">" + Html(P.Marks) + "</span></div></td>";
    }
    Out += "</tr>\n";
  }
  // The script fetches this element by id once, as it starts, and replaces the hint with the title
  // of the pad shown. The pre-wrap style keeps the line breaks of that text.
  Out +=
      "</table>\n<pre id=\"pad-details\">Point at a pad or move to it with Tab to see its DW0 and DW1 decoded.</pre>\n";
}

// Model.Straps.Columns must point to a column list before this runs. Each row needs a cell for
// every column with a heading, at that column's own index, since headings and cells are matched by
// position.
void Straps(std::string &Out, const ReportModel &Model) {
  const std::vector<Column> &Columns = *Model.Straps.Columns;
  Out +=
      "<h2>Strap pads</h2>\n<p>owner and lock as the run began; level: what the board drives; read: the input an "
      "image read</p>\n<table class=\"list\" id=\"straps\"><tr>";
  for (const Column &C : Columns) {
    if (C.Heading) Out += "<th>" + Html(C.Heading) + "</th>";
  }
  Out += "</tr>\n";
  for (const std::vector<Cell> &Row : Model.Straps.Rows) {
    Out += "<tr>";
    for (size_t I = 0; I < Columns.size(); ++I) {
      if (Columns[I].Heading) Out += "<td>" + Html(Row[I].Text) + "</td>";
    }
    Out += "</tr>\n";
  }
  Out += "</table>\n";
}

// An absent value becomes an empty attribute, while a value of 0 becomes "0", so pad 0 stays
// distinct from no pad. The script tests for the empty text before converting, because Number('')
// is 0 and would make a row without pads match pad 0.
std::string Optional(const std::optional<uint32_t> &Value) { return Value ? std::to_string(*Value) : std::string(); }

// Shows only the lines before and after each image's events; the events themselves are left to the
// trace table.
void Images(std::string &Out, const ReportModel &Model) {
  Out += "<h2>Images</h2>\n";
  for (const ImageModel &Image : Model.Images) {
    Out += "<pre class=\"image\">";
    for (const std::string &Line : Image.Heading) Out += Html(Line) + "\n";
    for (const std::string &Line : Image.Closing) Out += Html(Line) + "\n";
    Out += "</pre>\n";
  }
}

void Trace(std::string &Out, const ReportModel &Model) {
  // The ids are "filter-" plus the entries of the script's names list, and the same entries are
  // the keys in the URL fragment. The option values must equal Row.Kind letter for letter, since
  // the script compares them with data-dir. The count stays blank until the script has applied the
  // filter once.
  Out +=
      "<h2>Trace</h2>\n<p class=\"filters\"><label>image <input id=\"filter-image\" placeholder=\"all\"></label>"
      "<label>group <input id=\"filter-group\" placeholder=\"all\"></label>"
      "<label>pad <input id=\"filter-pad\" placeholder=\"all\"></label>"
      "<label>kind <select id=\"filter-dir\"><option value=\"\">all</option><option value=\"read\">reads</option>"
      "<option value=\"write\">writes</option><option value=\"store\">store calls</option></select></label>"
      "<span id=\"shown-count\"></span> shown</p>\n<table class=\"list\" "
      "id=\"trace\"><thead><tr><th>image</th><th>#</th>"
      "<th>kind</th><th>access or call</th><th>what it reaches and does</th></tr></thead><tbody>\n";
  size_t Index = 0;
  for (const ImageModel &Image : Model.Images) {
    // Counted before the events are looked at, so an image without events still takes its number:
    // if the second of three images has none, the rows of the third carry data-image 3.
    ++Index;
    size_t Number = 0;
    // Row.Shown and Row.JoinsNext play no part here, so Number runs without gaps through the
    // image's events and starts again at 1 for the next image.
    for (const EventRow &Row : Image.Events) {
      // The script compares image, group and kind as text, which is why the numbers are plain
      // decimals, but the pad as a number within first to last: a row with first 8 and last 15 is
      // shown for pad 12 and hidden for pad 16. Row.Kind is also the row's class, from which write
      // and store rows get their colour.
      Out += "<tr class=\"" + std::string(Row.Kind) + "\" data-image=\"" + std::to_string(Index) + "\" data-dir=\"" +
             Row.Kind + "\" data-group=\"" + Optional(Row.Group) + "\" data-first=\"" + Optional(Row.FirstPad) +
             "\" data-last=\"" + Optional(Row.LastPad) + "\"><td>" + Html(Image.Name) + "</td><td>" +
             std::to_string(++Number) + "</td><td class=\"dir\">" + Row.Kind + "</td><td class=\"mono\">" +
             Html(Row.Access) + "</td><td" + (Row.Problem ? " class=\"problem\"" : "") + ">" + Html(Row.Reach) +
             "</td></tr>\n";
    }
  }
  Out += "</tbody></table>\n";
}

// Repeats the store events of the trace in a table of their own. Its rows lie outside the element
// the script filters, so they stay visible whatever the filter says.
void StoreCalls(std::string &Out, const ReportModel &Model) {
  Out +=
      "<h2>Store calls</h2>\n<table class=\"list\" id=\"store-calls\"><tr><th>image</th><th>call and "
      "result</th></tr>\n";
  for (const ImageModel &Image : Model.Images) {
    for (const EventRow &Row : Image.Events) {
      if (std::string(Row.Kind) != "store") continue;
      Out += "<tr><td>" + Html(Image.Name) + "</td><td class=\"mono\">" + Html(Row.Access) + "</td></tr>\n";
    }
  }
  Out += "</table>\n";
}

void FinalState(std::string &Out, const ReportModel &Model) {
  Out +=
      "<h2>The board at the end</h2>\n<pre id=\"final-state\">every GPIO register the images touched, before the "
      "first image -&gt; after the last\n";
  // Decided by the registers alone; pad lines, if there are any, follow in the same block.
  if (Model.Registers.empty()) Out += "  (none)\n";
  for (const RegisterRow &Row : Model.Registers) Out += Html(Row.Line) + "\n";
  for (const PadRow &Row : Model.Pads) {
    for (const std::string &Line : Row.Lines) Out += Html(Line) + "\n";
  }
  Out += "</pre>\n";
}

}  // namespace

std::string HtmlReport(const ReportModel &Model) {
  // The policy forbids every load, and its unsafe-inline entries are what lets the page's own
  // style and script blocks work. Style and Script are inserted unescaped because entities are not
  // decoded inside those two elements.
  std::string Out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
      "script-src 'unsafe-inline'\">\n<title>boardsim: " +
      Html(Model.BoardName) + "</title>\n<style>" + Style + "</style></head>\n<body>\n";
  Summary(Out, Model);
  PadMap(Out, Model);
  Straps(Out, Model);
  Images(Out, Model);
  Trace(Out, Model);
  StoreCalls(Out, Model);
  FinalState(Out, Model);
  // Placed after all sections because the script waits for no load event: the details box, the
  // filters and the trace rows must already exist. Its last statement sets data-ready on the body,
  // so that attribute appears only if the script ran to its end.
  Out += "<script>" + std::string(Script) + "</script>\n</body></html>\n";
  return Out;
}

}  // namespace Reports
