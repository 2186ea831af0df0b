// A text report as its lines, and the rule the tools' text sink writes them by. A report
// builder puts outside text (names, paths, messages made from them) into a line as it is;
// only the sink escapes, so nothing is escaped twice and no name can start a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Common {

// Each line without its line feed.
using TextLines = std::vector<std::string>;

// The text sink's rule: each line escaped whole (EscapeText: a line feed or a control byte
// in it is shown as \xNN, so it stays on its line), then "\n".
std::string RenderLines(const TextLines &Lines);

// The width Text takes once RenderLines has shown it: the characters of its escaped form
// (an escape is four, a UTF-8 character one), for padding the columns of a table.
size_t ShownWidth(std::string_view Text);

}  // namespace Common
