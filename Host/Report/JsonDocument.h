// JSON documents as the tools write them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace Reports {

// A JSON document as its text, every string in it (keys too) escaped first, in place: outside text
// that is not UTF-8 cannot make the writer fail, nor a control byte reach a terminal.
std::string JsonDocument(nlohmann::ordered_json &&Document);

}  // namespace Reports
