// Where boot flash starts on the platforms this system serves: the 1 MiB below 4 GiB.
// Images and volumes lie here unless told otherwise; the emulator's placement and the
// volume builder both start from it.
#pragma once

#include <cstdint>

namespace Common {

constexpr uint32_t DefaultFlashBase = 0xFFF00000;

}  // namespace Common
