// JSON documents as the tools write them.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Reports {

// A JSON string's text, quotes included, in JSON's own escapes: the quote, the backslash
// and the control characters (U+0000-U+001F, U+007F) as \" \\ \n \t \uXXXX and the like,
// and the C1 controls (U+0080-U+009F) and bidirectional overrides and isolates
// (U+202A-U+202E, U+2066-U+2069) as \uXXXX too, so that nothing in it acts on a terminal.
// Well-formed UTF-8 otherwise stays as it is, so that a reader gets back exactly the text
// the builders put in. A byte that is not part of well-formed UTF-8 has no JSON form: it
// is written as the four characters \xNN (upper-case hex), the form the text report shows
// it in; that is the one place where what a reader gets is not the original bytes.
std::string JsonString(std::string_view Text);

// A JSON document as its text (two-space indentation, one key or item a line, a final
// line feed), every string in it (keys too) written by JsonString: the builders put
// outside text in as it is, and writing it cannot fail.
std::string JsonDocument(const nlohmann::ordered_json &Document);

// The same for a part of a document written piece by piece: Value appended to Out as it
// stands Depth levels deep (its own lines indented by 2 * Depth + 2 spaces, its closing
// bracket by 2 * Depth).
void AppendJson(std::string &Out, const nlohmann::ordered_json &Value, size_t Depth);

}  // namespace Reports
