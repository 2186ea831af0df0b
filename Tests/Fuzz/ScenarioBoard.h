// The board a fuzz scenario describes, built on a hub model and a configuration store:
// shared by the library fuzz target and the differential image fuzz target, so that both
// read an input's board the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ConfigStore.h"
#include "HubModel.h"
#include "Scenario.h"
#include "SimPlatform.h"

namespace Fuzz {

// What follows from the description besides the registers: how the library's platform
// calls are answered and how much of the segment table the buffer holds.
struct BoardFacts {
  SimPlatform::Options Platform;
  bool StoreReachable = false;  // the services table and the store PPI are there
  bool TableServed = false;     // the store hands out a platform table of nonzero Length
  uint32_t Length = 0;          // the platform table's Length field
  size_t BufferEntries = 0;     // entries the buffer behind the table holds
};

// Sets up Hub and Store as Request says: the store token numbers (the store's and the
// library record's in Platform), store tokens and segment table, device identifier
// (and its script), the configuration base the tables lead to, the sideband bridge, the
// register fill and the pokes.
BoardFacts BuildBoard(const BoardRequest &Request, Board::HubModel &Hub, Board::ConfigStore &Store);

// Where segment Segment's configuration space lies, from the platform table, the default
// table (segment 0 at 0x80000000) and TokenPcieBase, in that order; 0 when nowhere. A
// base that 32-bit addresses cannot reach counts as none. This is the fuzz targets' own
// statement of the rule, apart from the library's.
uint32_t ResolveSegment(const BoardFacts &Facts, const Board::ConfigStore &Store, uint32_t Segment);

// A segment argument that reads no entry past the buffer: Raw, or (for a table that
// announces more entries than its buffer holds) Raw's segment folded onto the buffer.
uint32_t SegmentArgument(const BoardFacts &Facts, uint32_t Raw);

}  // namespace Fuzz
