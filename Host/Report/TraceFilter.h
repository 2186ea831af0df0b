// Which events of an image's trace a report shows: one pad, one group, only writes, and
// without the detection pairs (the segment-table lookup and device-identifier read that
// precede every pad operation). The summary and the counts always cover every event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Simulation.h"

namespace Reports {

struct TraceFilter {
  std::optional<uint32_t> Group;  // only accesses that reach this group
  std::optional<uint32_t> Pad;    // with Group: only accesses that reach this pad's field, without
                                  // the read-modify-writes of a shared register that leave it as it was
  bool WritesOnly = false;
  bool HideDetection = false;

  // A pad or group filter shows accesses only; a write filter shows writes and the
  // store's one write call, Set8.
  bool AccessesOnly() const { return Group.has_value(); }
};

// The filter as the options that give it ("--pad 6:16 --writes"); empty when it shows every event.
std::string Describe(const TraceFilter &Filter);

// For each event of Events, whether the report shows it.
std::vector<bool> ShownEvents(const std::vector<Simulation::Event> &Events, const TraceFilter &Filter);

}  // namespace Reports
