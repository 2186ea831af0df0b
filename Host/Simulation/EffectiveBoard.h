// The board a run will use, written out for --print-board --board FILE: every key with
// the value in force, marked where it came from a default, with the configuration base
// the firmware will resolve and the board identifier the straps make.
#pragma once

#include <cstdint>
#include <string>

#include "BoardLoader.h"

namespace Tools {

// What StrapReader will publish on this board, from the board as set up (the strap pads'
// input levels and owners, the hub family, the identifier already in the store).
struct IdentifierPrediction {
  uint8_t Identifier = 0;
  std::string Why;  // one line: how the straps make it
};

IdentifierPrediction PredictIdentifier(const BoardDescription &Board);

// TOML text that reads back as the same board (the [expect] table aside).
std::string EffectiveBoardText(const LoadedBoard &Board);

}  // namespace Tools
