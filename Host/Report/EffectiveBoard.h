// The board a run will use, written out for --print-board --board FILE: every key with
// the value in force, marked where it came from a default, with the configuration base
// the firmware will resolve and the board identifier the straps make.
#pragma once

#include <cstdint>
#include <string>

#include "BoardLoader.h"

namespace Reports {

// What StrapReader will publish on this board, from the board as set up (the strap pads'
// input levels and owners, the hub family, the identifier already in the store).
struct IdentifierPrediction {
  enum class Fate : uint8_t {
    Published,      // StrapReader reads the straps and stores a nonzero identifier
    NotDetermined,  // StrapReader stores 0: the identifier stays "not determined"
    Kept,           // the store already holds one: StrapReader reads no strap, stores nothing
  };
  uint8_t Identifier = 0;
  Fate Result = Fate::Published;
  std::string Why;  // one line: how the straps make it

  // "StrapReader publishes board id 0x25", "StrapReader keeps board id 0x05", "StrapReader
  // stores 0: board id not determined".
  std::string Text() const;
};

IdentifierPrediction PredictIdentifier(const BoardFiles::BoardDescription &Board);

// TOML text that reads back as the same board (the [expect] table aside): a document, its
// outside text (names, the file's path) quoted as TOML strings.
std::string EffectiveBoardText(const BoardFiles::LoadedBoard &Board);

// --print-board --json: the board's facts (hub, family, the configuration base and the
// step of the rule that gives it, the identifier StrapReader will leave and why) and the
// text --print-board prints, as one document.
std::string BoardJsonReport(const BoardFiles::LoadedBoard &Board, const std::string &Text);

}  // namespace Reports
