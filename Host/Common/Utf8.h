// Whether bytes are well-formed UTF-8, for text that must go somewhere that holds nothing
// else (a TOML string has no escape for a byte that is not).
#pragma once

#include <string_view>

namespace Common {

// Shortest forms only, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view Text);

}  // namespace Common
