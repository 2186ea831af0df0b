// The JSON records of the report that other documents (--compare) embed as they are.
#pragma once

#include <nlohmann/json.hpp>

#include "Simulation.h"

namespace Tools {

// An access or store call, as the report's "events" hold it.
nlohmann::ordered_json EventRecord(const Event &Entry);

}  // namespace Tools
