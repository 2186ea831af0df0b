// Turns a board description into the simulated board: the hub model's registers and the
// configuration store's tokens, before the first image runs.
#pragma once

#include <cstdint>
#include <string>

#include "BoardFile.h"
#include "ConfigStore.h"
#include "HubModel.h"

namespace Tools {

// Where the hub decodes the configuration space of bus 0: the description's config-base
// when it has one; otherwise where a consistent board's tables lead: entry 0 of a
// platform segment table whose Length is nonzero, else 0x80000000 (the firmware's
// default table), and TokenPcieBase's low half when that base is 0 or above 4 GiB. 0 when
// every source is 0: the hub then answers at no configuration address.
uint32_t HubConfigBase(const BoardDescription &Board);

// The bytes the store hands out for TokenSegmentTable (unused for SegmentTableKind::Null).
std::vector<uint8_t> SegmentTableBytes(const SegmentTableSetup &Table);

// Sets up Hub and Store as the description says: the device identifier and configuration
// base; then [[register]] values in file order; then strap levels; then [[pad]] entries
// in file order, each changing only the bits it names. Store gets the initial tokens.
// Returns an empty string, or one line naming a part of the description the emulator
// cannot place (the hub's configuration registers where it keeps RAM, say).
std::string SetUpBoard(const BoardDescription &Board, Board::HubModel &Hub, Board::ConfigStore &Store);

}  // namespace Tools
