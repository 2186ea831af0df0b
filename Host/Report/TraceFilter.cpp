#include "TraceFilter.h"

#include <map>

#include "RegisterNames.h"

namespace Reports {

namespace {

// A store call or access of the detection every pad operation starts with.
bool IsDetection(const Simulation::Event &Entry) {
  if (Entry.Type == Simulation::Event::Kind::StoreCall) {
    return Entry.Meaning == Simulation::TokenMeaning::SegmentTable ||
           Entry.Meaning == Simulation::TokenMeaning::PcieBase;
  }
  return Entry.Location.Space == "configuration space" && Entry.Location.Register == "device identifier";
}

bool ReachesFilteredPad(const Simulation::Event &Entry, const TraceFilter &Filter) {
  for (const Board::RegisterUse &Use : Board::RegisterUsesAt(Entry.Access.Address & ~3u)) {
    if (Use.Group != *Filter.Group) continue;
    if (!Filter.Pad || (*Filter.Pad >= Use.FirstPad && *Filter.Pad <= Use.LastPad)) return true;
  }
  return false;
}

bool ShowsOwn(const Simulation::Event &Entry, const TraceFilter &Filter) {
  if (Filter.HideDetection && IsDetection(Entry)) return false;
  if (Entry.Type == Simulation::Event::Kind::StoreCall) {
    return !Filter.AccessesOnly() && (!Filter.WritesOnly || Entry.Call.Op == Board::StoreOp::Set8);
  }
  if (Filter.WritesOnly && Entry.Access.Dir != Board::Direction::Write) return false;
  return !Filter.Group || ReachesFilteredPad(Entry, Filter);
}

// The bits of the filtered pad's field in the register dword Address, or 0 when the dword
// holds no field of it or is the pad's own DW0/DW1.
uint32_t SharedFieldOfPad(uint32_t Address, const TraceFilter &Filter) {
  for (const Board::RegisterUse &Use : Board::RegisterUsesAt(Address)) {
    if (Use.Group != *Filter.Group || *Filter.Pad < Use.FirstPad || *Filter.Pad > Use.LastPad) continue;
    if (Board::IsPerPad(Use.Register)) return 0;
    return FieldMask(PadSlotOf(Use.Register, *Filter.Pad));
  }
  return 0;
}

// With --pad: a write to a register that several pads share, made after a read of it, that
// leaves the pad's field as it was updates another pad's field. It is hidden with the read
// it modified, so that the pad's lines are the pad's own.
void HideOtherPadsUpdates(const std::vector<Simulation::Event> &Events, const TraceFilter &Filter,
                          std::vector<bool> &Shown) {
  std::map<uint32_t, size_t> LastRead;  // dword address -> index of its last read
  for (size_t I = 0; I < Events.size(); ++I) {
    const Simulation::Event &Entry = Events[I];
    if (Entry.Type != Simulation::Event::Kind::Access || Entry.Access.Width != 4) continue;
    uint32_t Address = Entry.Access.Address;
    if (Entry.Access.Dir == Board::Direction::Read) {
      LastRead[Address] = I;
      continue;
    }
    auto Read = LastRead.find(Address);
    uint32_t Field = SharedFieldOfPad(Address, Filter);
    if (Read == LastRead.end() || Field == 0) continue;
    if (((Events[Read->second].Access.Value ^ Entry.Access.Value) & Field) == 0) {
      Shown[I] = false;
      Shown[Read->second] = false;
    }
    LastRead.erase(Read);
  }
}

}  // namespace

std::string Describe(const TraceFilter &Filter) {
  std::string Text;
  auto Add = [&Text](const std::string &Option) { Text += (Text.empty() ? "" : " ") + Option; };
  if (Filter.Pad) {
    Add("--pad " + std::to_string(*Filter.Group) + ":" + std::to_string(*Filter.Pad));
  } else if (Filter.Group) {
    Add("--group " + std::to_string(*Filter.Group));
  }
  if (Filter.WritesOnly) Add("--writes");
  if (Filter.HideDetection) Add("--hide-detection");
  return Text;
}

std::vector<bool> ShownEvents(const std::vector<Simulation::Event> &Events, const TraceFilter &Filter) {
  std::vector<bool> Shown(Events.size());
  // From the end: a LocatePpi that finds the store goes with the call it serves.
  for (size_t I = Events.size(); I-- > 0;) {
    const Simulation::Event &Entry = Events[I];
    bool Locate = Entry.Type == Simulation::Event::Kind::StoreCall && Entry.Call.Op == Board::StoreOp::LocatePpi;
    bool Serves = Locate && I + 1 < Events.size() && Events[I + 1].Type == Simulation::Event::Kind::StoreCall &&
                  Events[I + 1].Call.Op != Board::StoreOp::LocatePpi;
    Shown[I] = Serves ? Shown[I + 1] : ShowsOwn(Entry, Filter);
  }
  if (Filter.Pad) HideOtherPadsUpdates(Events, Filter, Shown);
  return Shown;
}

}  // namespace Reports
