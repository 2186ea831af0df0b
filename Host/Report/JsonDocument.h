// JSON documents as the tools write them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Reports {

// A JSON document as its text, every string in it (keys too) escaped once, in place, with
// Common::EscapeText: the builders put outside text in as it is, it cannot make the writer
// fail, and a control byte, a line feed or a backslash in it reads as \xNN, as in a text
// report. Texts: strings that are documents of their own (the board file --print-board
// prints), whose line feeds and backslashes are theirs: they are made safe as the tools
// write a document (Common::EscapeForOutput) and keep those.
std::string JsonDocument(nlohmann::ordered_json &&Document,
                         const std::vector<nlohmann::ordered_json::json_pointer> &Texts = {});

}  // namespace Reports
