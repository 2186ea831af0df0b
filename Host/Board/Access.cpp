/*
 * Builds records of single bus accesses, renders them as text and keeps them as a run-length
 * trace. Trace::Record folds a repeated access into the last entry, so a long poll takes one
 * entry, and AccessCount adds the repeats back up.
 */
#include "Access.h"

#include <cstdio>

namespace Board {

Access Read8(uint32_t Address, uint32_t Value) { return {Direction::Read, 1, Address, Value}; }
Access Read16(uint32_t Address, uint32_t Value) { return {Direction::Read, 2, Address, Value}; }
Access Read32(uint32_t Address, uint32_t Value) { return {Direction::Read, 4, Address, Value}; }
Access Write8(uint32_t Address, uint32_t Value) { return {Direction::Write, 1, Address, Value}; }
Access Write16(uint32_t Address, uint32_t Value) { return {Direction::Write, 2, Address, Value}; }
Access Write32(uint32_t Address, uint32_t Value) { return {Direction::Write, 4, Address, Value}; }

Access Repeated(Access Entry, uint64_t Count) {
  Entry.Repeat = Count;
  return Entry;
}

std::string Describe(const Access &Entry) {
  char Text[96];
  // Two hex digits per byte, so a 16-bit value 0x1F prints as 0x001F. Widths of 1, 2 or 4 give at
  // most 27 characters, well inside the buffer.
  int Digits = Entry.Width * 2;
  int Length = std::snprintf(Text, sizeof Text, "%c%u 0x%08X = 0x%0*X", Entry.Dir == Direction::Read ? 'R' : 'W',
                             Entry.Width * 8u, Entry.Address, Digits, Entry.Value);
  std::string Result(Text, Length);
  if (Entry.Repeat != 1) {
    Result += " (x" + std::to_string(Entry.Repeat) + ")";
  }
  if (!Entry.Expected) {
    Result += " UNEXPECTED";
  }
  return Result;
}

void Trace::Record(const Access &Entry) {
  if (!Entries_.empty()) {
    Access &Last = Entries_.back();
    // Repeat is left out of the comparison and its counts are summed. Only the last entry is
    // tried, which preserves the order of accesses.
    if (Last.Dir == Entry.Dir && Last.Width == Entry.Width && Last.Address == Entry.Address &&
        Last.Value == Entry.Value && Last.Expected == Entry.Expected) {
      Last.Repeat += Entry.Repeat;
      return;
    }
  }
  Entries_.push_back(Entry);
}

uint64_t Trace::AccessCount() const {
  uint64_t Count = 0;
  for (const Access &Entry : Entries_) {
    Count += Entry.Repeat;
  }
  return Count;
}

}  // namespace Board
