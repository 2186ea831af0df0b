#include "HtmlReport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "EscapeText.h"
#include "FinalState.h"
#include "GroupRegisters.h"
#include "Hex.h"
#include "HubFields.h"
#include "PlatformAccess.h"
#include "StrapSummary.h"

namespace Reports {

namespace {

using Common::Hex;

// Outside text (names, paths, descriptions) and the report's own decoded text, safe both
// as element text and inside a double-quoted attribute.
// Line breaks stay line breaks (&#10;, which a title shows as one).
std::string Html(const std::string &Text) {
  std::string Out;
  size_t Break = Text.find('\n');
  if (Break != std::string::npos) return Html(Text.substr(0, Break)) + "&#10;" + Html(Text.substr(Break + 1));
  for (char C : Common::EscapeText(Text)) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      case '\'': Out += "&#39;"; break;
      default: Out += C;
    }
  }
  return Out;
}

std::string YesNo(bool Value) { return Value ? "yes" : "no"; }

// The pad as a picture shows it: the mode and direction pick the colour.
const char *PadClass(uint32_t Dw0) {
  if (GetField(Dw0, PadMode) != 0) return "native";
  switch (GetField(Dw0, PadRxTxDisable)) {
    case 0: return "inout";
    case 1: return "input";   // transmit disabled
    case 2: return "output";  // receive disabled
    default: return "off";
  }
}

std::string PadDetail(const Simulation::PadState &P) {
  return "group " + std::to_string(P.Group) + " pad " + std::to_string(P.Pad) + "\nDW0 " + Hex(P.Dw0, 8) + ", DW1 " +
         Hex(P.Dw1, 8) + "\n" + P.Configuration + "\nowner " +
         (P.Owner == 0 ? std::string("host") : "agent " + std::to_string(P.Owner)) + ", host-owned " +
         YesNo(P.HostOwned) + "\nGPE enable " + YesNo(P.GpeEnabled) + ", NMI enable " +
         (P.NmiEnabled ? YesNo(*P.NmiEnabled) : std::string("none in this group")) + "\nconfiguration lock " +
         YesNo(P.ConfigLocked) + ", output lock " + YesNo(P.OutputLocked);
}

bool SamePad(const Simulation::PadState &A, const Simulation::PadState &B) {
  return A.Dw0 == B.Dw0 && A.Dw1 == B.Dw1 && A.Owner == B.Owner && A.HostOwned == B.HostOwned &&
         A.GpeEnabled == B.GpeEnabled && A.NmiEnabled == B.NmiEnabled && A.ConfigLocked == B.ConfigLocked &&
         A.OutputLocked == B.OutputLocked;
}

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

void Summary(std::string &Out, const Simulation::BoardSummary &Board, const Simulation::SimulationRecord &Record,
             const std::vector<Simulation::ExpectationResult> *Expectations) {
  Out += "<h1>boardsim: board &quot;" + Html(Board.Name) + "&quot;</h1>\n<p>" + Html(Board.Source) + " &middot; hub " +
         Hex(Board.DeviceId, 4) + " (" + Board::HubFamilyName(Board.DeviceId) + " family) &middot; configuration space at " +
         (Board.ConfigBase == 0 ? std::string("no address") : Hex(Board.ConfigBase, 8)) + "</p>\n";
  if (!Board.Description.empty()) Out += "<p>" + Html(Board.Description) + "</p>\n";
  Out += "<h2>Summary</h2>\n<table class=\"list\" id=\"summary\"><tr><th>#</th><th>image</th><th>flash</th><th>entry "
         "status</th><th>instructions</th><th>stack</th><th>accesses</th><th>store calls</th><th>store tokens</th></tr>\n";
  size_t Index = 0;
  for (const Simulation::ImageRun &Run : Record.Images) {
    Out += "<tr><td>" + std::to_string(++Index) + "</td><td>" + Html(Run.Name) + "</td><td class=\"mono\">" +
           Hex(Run.FlashAddress, 8) + "</td>";
    if (!Run.Ran) {
      Out += "<td colspan=\"5\">not run</td><td>" + Html(StoreNumbersText(Run.StoreNumbers, Run.CarriesTokenRecord)) + "</td></tr>\n";
      continue;
    }
    const Emulator::DispatchResult &R = Run.Result;
    Out += "<td>" + (R.Completed() ? Common::StatusName(R.Status) : "<span class=\"fail\">FAULT: " +
                                                                 Html(Emulator::Describe(R.Result)) + "</span>") +
           "</td><td>" + std::to_string(R.ImageInstructions) + "</td><td>" + std::to_string(R.MaxStackDepth) +
           "</td><td>" + std::to_string(Run.AccessCount) + "</td><td>" + std::to_string(Run.StoreCallCount) +
           "</td><td>" + Html(StoreNumbersText(Run.StoreNumbers, Run.CarriesTokenRecord)) + "</td></tr>\n";
  }
  Out += "</table>\n<p>" + Html(BoardIdLabel(Record)) + " at the end: <b class=\"mono\">" +
         Hex(Record.After.BoardId, 2) + "</b> (at the start " + Hex(Record.Before.BoardId, 2) + ")</p>\n";
  if (Record.Error) Out += "<p class=\"fail\">error: " + Html(Record.Error->Message) + "</p>\n";
  if (Expectations) {
    size_t Met = 0;
    for (const Simulation::ExpectationResult &Check : *Expectations) Met += Check.Met ? 1 : 0;
    Out += "<p>expectations: " + std::to_string(Met) + " of " + std::to_string(Expectations->size()) + " met</p>\n";
  }
}

void PadMap(std::string &Out, const Simulation::SimulationRecord &Record, const Board::HubModel &Final) {
  // The hub before the first image: the final one with every touched register put back.
  Board::HubModel Initial = Final;
  for (const Simulation::RegisterState &Register : Record.End.Registers) Initial.SetRegister(Register.Address, Register.Before);
  // Written: a pad whose DW0 or DW1 an image wrote, or whose bit a 32-bit write of a
  // one-bit-per-pad register set, even where the value stayed as it was.
  std::set<std::pair<uint32_t, uint32_t>> Written;
  for (const Simulation::PadState &P : Record.End.Pads) Written.insert({P.Group, P.Pad});
  for (const Simulation::ImageRun &Run : Record.Images) {
    for (const Simulation::Event &Entry : Run.Events) {
      const Board::Access &A = Entry.Access;
      if (Entry.Type != Simulation::Event::Kind::Access || A.Dir != Board::Direction::Write || A.Width != 4) continue;
      for (const Board::RegisterUse &Use : Board::RegisterUsesAt(A.Address)) {
        for (uint32_t Pad = Use.FirstPad; Pad <= Use.LastPad; ++Pad) {
          std::optional<Board::PadRegister> Bit =
              Board::IsOneBitPerPad(Use.Register) ? Board::LocatePadRegister(Use.Group, Use.Register, Pad) : std::nullopt;
          if (Board::IsPerPad(Use.Register) || (Bit && GetField(A.Value, Bit->Field) != 0)) Written.insert({Use.Group, Pad});
        }
      }
    }
  }

  Out += "<h2>Pads at the end</h2>\n<p class=\"legend\">colour: <span class=\"pad input\"></span>GPIO input"
         "<span class=\"pad output\"></span>GPIO output<span class=\"pad inout\"></span>GPIO input and output"
         "<span class=\"pad off\"></span>both buffers off<span class=\"pad native\"></span>native function"
         "<br>marks: <span class=\"pad input foreign\"></span>owned by another agent (A1-A3)"
         "<span class=\"pad input host\"></span>host-owned (H)<span class=\"pad input changed\"></span>changed by an image"
         "<span class=\"pad input written\"></span>written, unchanged &middot; C configuration lock, O output lock, "
         "G GPE enable, N NMI enable</p>\n<table class=\"map\" id=\"pad-map\">\n";
  for (uint32_t Group = 0; Group < BoardFiles::GroupCount(); ++Group) {
    Out += "<tr><td class=\"g\">group " + std::to_string(Group) + " <span class=\"mono\">(port " + Hex(BoardFiles::GroupPort(Group), 2) +
           ")</span></td>";
    for (uint32_t Pad = 0; Pad < BoardFiles::PadCount(Group); ++Pad) {
      Simulation::PadState P = Simulation::DecodePad(Final, Group, Pad);
      bool Changed = !SamePad(P, Simulation::DecodePad(Initial, Group, Pad));
      bool Touched = Written.count({Group, Pad}) != 0;
      std::string Class = std::string("pad ") + PadClass(P.Dw0) + (P.Owner != 0 ? " foreign" : "") +
                          (P.HostOwned ? " host" : "") + (Changed ? " changed" : Touched ? " written" : "");
      std::string Marks = std::string(P.Owner != 0 ? "A" + std::to_string(P.Owner) : "") + (P.HostOwned ? "H" : "") +
                          (P.ConfigLocked ? "C" : "") + (P.OutputLocked ? "O" : "") + (P.GpeEnabled ? "G" : "") +
                          (P.NmiEnabled.value_or(false) ? "N" : "");
      std::string Detail = Html(PadDetail(P) + (Changed ? "\nchanged by the images" : Touched ? "\nwritten, unchanged" : ""));
      Out += "<td><div class=\"" + Class + "\" tabindex=\"0\" data-group=\"" + std::to_string(Group) + "\" data-pad=\"" +
             std::to_string(Pad) + "\" title=\"" + Detail + "\"><span class=\"n\">" +
             std::to_string(Pad) + "</span><br><span class=\"k\">" + Marks + "</span></div></td>";
    }
    Out += "</tr>\n";
  }
  Out += "</table>\n<pre id=\"pad-details\">Point at a pad or move to it with Tab to see its DW0 and DW1 decoded.</pre>\n";
}

std::string Level(const std::optional<bool> &Value, const char *None) {
  return Value ? (*Value ? "high (1)" : "low (0)") : None;
}

void Straps(std::string &Out, const Simulation::SimulationRecord &Record) {
  Out += "<h2>Strap pads</h2>\n<table class=\"list\" id=\"straps\"><tr><th>strap</th><th>pad</th><th>pad id</th>"
         "<th>owner</th><th>host-owned</th><th>locks</th><th>board drives</th><th>input read</th>"
         "<th>identifier bit</th><th>bit given</th></tr>\n";
  for (const Simulation::StrapSummary &S : Record.Straps) {
    std::string Locks = S.ConfigLocked && S.OutputLocked ? "configuration, output"
                        : S.ConfigLocked                 ? "configuration"
                        : S.OutputLocked                 ? "output"
                                                         : "none";
    Out += "<tr><td>" + std::to_string(S.Strap) + "</td><td>group " + std::to_string(S.Group) + " pad " +
           std::to_string(S.Pad) + "</td><td class=\"mono\">" + Hex(S.PadId, 8) + "</td><td>" +
           (S.Owner == 0 ? std::string("host") : "agent " + std::to_string(S.Owner)) + "</td><td>" + YesNo(S.HostOwned) +
           "</td><td>" + Locks + "</td><td>" + Level(S.BoardLevel, "") + "</td><td>" + Level(S.LevelRead, "not read") +
           "</td><td>" + std::to_string(S.IdentifierBit) + "</td><td>" +
           (S.BitGiven ? std::to_string(*S.BitGiven ? 1 : 0) : std::string("none published")) + "</td></tr>\n";
  }
  Out += "</table>\n<p>owner, host ownership and locks as the run began.</p>\n";
}

// A store call's line without the report's "store" column.
std::string CallText(const Simulation::Event &Entry) {
  std::string Line = EventLine(Entry);
  const std::string Column = "store  ";
  return Line.compare(0, Column.size(), Column) == 0 ? Line.substr(Column.size()) : Line;
}

std::string Optional(const std::optional<uint32_t> &Value) { return Value ? std::to_string(*Value) : std::string(); }

void Trace(std::string &Out, const Simulation::SimulationRecord &Record) {
  Out += "<h2>Trace</h2>\n<p class=\"filters\"><label>image <input id=\"filter-image\" placeholder=\"all\"></label>"
         "<label>group <input id=\"filter-group\" placeholder=\"all\"></label>"
         "<label>pad <input id=\"filter-pad\" placeholder=\"all\"></label>"
         "<label>kind <select id=\"filter-dir\"><option value=\"\">all</option><option value=\"read\">reads</option>"
         "<option value=\"write\">writes</option><option value=\"store\">store calls</option></select></label>"
         "<span id=\"shown-count\"></span> shown</p>\n<table class=\"list\" id=\"trace\"><thead><tr><th>image</th><th>#</th>"
         "<th>kind</th><th>access or call</th><th>what it reaches and does</th></tr></thead><tbody>\n";
  size_t Index = 0;
  for (const Simulation::ImageRun &Run : Record.Images) {
    ++Index;
    size_t Number = 0;
    for (const Simulation::Event &Entry : Run.Events) {
      ++Number;
      std::string Dir = Entry.Type == Simulation::Event::Kind::StoreCall ? "store"
                        : Entry.Access.Dir == Board::Direction::Read ? "read" : "write";
      const Simulation::AccessLocation &L = Entry.Location;
      std::optional<uint32_t> First = L.Pad ? L.Pad : L.FirstPad, Last = L.Pad ? L.Pad : L.LastPad;
      if (!L.Group) First = Last = std::nullopt;  // a dword two groups share names no one pad
      std::string Line = EventLine(Entry), Access = CallText(Entry), Reach;
      if (Entry.Type == Simulation::Event::Kind::Access) {
        size_t Gap = Line.find("  ");
        Access = Line.substr(0, Gap);
        Reach = Gap == std::string::npos ? "" : Line.substr(Line.find_first_not_of(' ', Gap));
      }
      Out += "<tr class=\"" + Dir + "\" data-image=\"" + std::to_string(Index) + "\" data-dir=\"" + Dir +
             "\" data-group=\"" + Optional(L.Group) + "\" data-first=\"" + Optional(First) + "\" data-last=\"" +
             Optional(Last) + "\"><td>" + Html(Run.Name) + "</td><td>" + std::to_string(Number) + "</td><td class=\"dir\">" +
             Dir + "</td><td class=\"mono\">" + Html(Access) + "</td><td" +
             (Entry.Problems.empty() ? "" : " class=\"problem\"") + ">" + Html(Reach) + "</td></tr>\n";
    }
  }
  Out += "</tbody></table>\n";
}

void StoreCalls(std::string &Out, const Simulation::SimulationRecord &Record) {
  Out += "<h2>Store calls</h2>\n<table class=\"list\" id=\"store-calls\"><tr><th>image</th><th>call and result</th></tr>\n";
  for (const Simulation::ImageRun &Run : Record.Images) {
    for (const Simulation::Event &Entry : Run.Events) {
      if (Entry.Type != Simulation::Event::Kind::StoreCall) continue;
      Out += "<tr><td>" + Html(Run.Name) + "</td><td class=\"mono\">" + Html(CallText(Entry)) + "</td></tr>\n";
    }
  }
  Out += "</table>\n";
}

}  // namespace

std::string HtmlReport(const Simulation::BoardSummary &Board, const Simulation::SimulationRecord &Record, const Board::HubModel &Final,
                       const std::vector<Simulation::ExpectationResult> *Expectations) {
  std::string Out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
                    "script-src 'unsafe-inline'\">\n<title>boardsim: " +
                    Html(Board.Name) + "</title>\n<style>" + Style + "</style></head>\n<body>\n";
  Summary(Out, Board, Record, Expectations);
  PadMap(Out, Record, Final);
  Straps(Out, Record);
  Trace(Out, Record);
  StoreCalls(Out, Record);
  Out += "<script>" + std::string(Script) + "</script>\n</body></html>\n";
  return Out;
}

Common::Status WriteHtmlFile(const std::string &Path, const std::string &Text) {
  std::string Temporary = Path + ".part";
  {
    std::ofstream File(Temporary, std::ios::binary | std::ios::trunc);
    File << Text;
    File.close();
    if (!File) {
      std::error_code Ignored;
      std::filesystem::remove(Temporary, Ignored);
      return Common::Error{Common::ErrorKind::Unreadable, "cannot write " + Path};
    }
  }
  std::error_code Code;
  std::filesystem::rename(Temporary, Path, Code);
  if (Code) {
    std::filesystem::remove(Temporary, Code);
    return Common::Error{Common::ErrorKind::Unreadable, "cannot write " + Path};
  }
  return {};
}

}  // namespace Reports
