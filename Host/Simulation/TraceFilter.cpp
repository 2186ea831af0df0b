/*
 * Decides for each trace event whether a view shows it, and returns one flag per event in input
 * order. ShowsOwn judges an event by the filter's settings, except that a LocatePpi directly
 * before another kind of store call takes over that call's flag.
 */
#include "TraceFilter.h"

#include "GroupRegisters.h"
#include "PlatformAccess.h"

namespace Tools {

namespace {

// A store call or access of the detection every pad operation starts with.
bool IsDetection(const Event &Entry) {
  if (Entry.Type == Event::Kind::StoreCall) {
    return Entry.Call.Token == TokenSegmentTable || Entry.Call.Token == TokenPcieBase;
  }
  return Entry.Location.Space == "configuration space" && Entry.Location.Register == "device identifier";
}

bool ReachesFilteredPad(const Event &Entry, const TraceFilter &Filter) {
  // Clearing the low two address bits lets a byte access find its register's dword. The filter's
  // group must be set here; without a pad, any pad of the group matches.
  for (const RegisterUse &Use : RegisterUsesAt(Entry.Access.Address & ~3u)) {
    if (Use.Group != *Filter.Group) continue;
    if (!Filter.Pad || (*Filter.Pad >= Use.FirstPad && *Filter.Pad <= Use.LastPad)) return true;
  }
  return false;
}

bool ShowsOwn(const Event &Entry, const TraceFilter &Filter) {
  if (Filter.HideDetection && IsDetection(Entry)) return false;
  if (Entry.Type == Event::Kind::StoreCall) {
    // Among store calls, Set8 alone counts as a write. The group and pad filter is not applied to
    // them here.
    return !Filter.AccessesOnly() && (!Filter.WritesOnly || Entry.Call.Op == Board::StoreOp::Set8);
  }
  if (Filter.WritesOnly && Entry.Access.Dir != Board::Direction::Write) return false;
  return !Filter.Group || ReachesFilteredPad(Entry, Filter);
}

}  // namespace

std::vector<bool> ShownEvents(const std::vector<Event> &Events, const TraceFilter &Filter) {
  std::vector<bool> Shown(Events.size());
  // From the end: a LocatePpi that finds the store goes with the call it serves.
  for (size_t I = Events.size(); I-- > 0;) {
    const Event &Entry = Events[I];
    bool Locate = Entry.Type == Event::Kind::StoreCall && Entry.Call.Op == Board::StoreOp::LocatePpi;
    bool Serves = Locate && I + 1 < Events.size() && Events[I + 1].Type == Event::Kind::StoreCall &&
                  Events[I + 1].Call.Op != Board::StoreOp::LocatePpi;
    // The backward walk has already settled the next flag.
    Shown[I] = Serves ? Shown[I + 1] : ShowsOwn(Entry, Filter);
  }
  return Shown;
}

}  // namespace Tools
