// Text made of one part repeated, for inputs that are large or deep by construction.
#pragma once

#include <cstddef>
#include <string>

inline std::string Repeat(const std::string &Part, size_t Count) {
  std::string Text;
  Text.reserve(Part.size() * Count);
  for (size_t I = 0; I < Count; ++I) Text += Part;
  return Text;
}
