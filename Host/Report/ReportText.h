// The report's texts of one event, token or outcome, shared by the report model and the
// tools that show single events (--compare).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "Simulation.h"

namespace Reports {

// "board id (token 0x7D)", as the report names a token.
std::string TokenLabel(const char *Name, uint32_t Token);

// "board id (token 0x7D)" when every image of the record calls this meaning by the same
// number (the built-in one without images), else "board id".
std::string SharedLabel(const Simulation::SimulationRecord &Record, const char *Name,
                        uint32_t Board::TokenNumbers::*Number);
std::string BoardIdLabel(const Simulation::SimulationRecord &Record);

// The store token numbers an image calls with: "board id 0x7D, PCIe base 0x05, segment
// table 0x06", and whether they are its record's or the built-in ones.
std::string StoreNumbersText(const Board::TokenNumbers &Numbers, bool FromRecord);
nlohmann::ordered_json StoreNumbersJson(const Board::TokenNumbers &Numbers, bool FromRecord);

// Text and spaces up to Width columns as the text report shows it (a name's escapes are wider).
std::string PadTo(std::string Text, size_t Width);

// "R32 0xFDAE0174 = 0x00000000", with " (xN)" for N identical accesses in a row.
std::string AccessText(const Board::Access &Entry);

// What an access reaches and does: the register, what a write changed or a read says, and
// the rules it broke with where it came from.
std::string AccessReach(const Simulation::Event &Entry);

// A store call with its result and, but for LocatePpi, the token's name:
// "Get8(0x7D) -> 0x00  (board id)".
std::string StoreCallText(const Simulation::Event &Entry);

// One event of a trace as a report line: an access with the register it reaches and what it
// changed or read, or "store  " and a store call with its result.
std::string EventLine(const Simulation::Event &Entry);

// "entry returned EFI_SUCCESS (0x00000000)" or "FAULT: ...".
std::string OutcomeLine(const Simulation::ImageRun &Run);

}  // namespace Reports
