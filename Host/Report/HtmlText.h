// Text on the HTML page: outside text (names, paths, descriptions) and the report's own.
#pragma once

#include <string>
#include <string_view>

namespace Reports {

// Text safe both as element text and inside a double-quoted attribute: & < > " ' as
// entities, a line feed as &#10; (a line break in a pre or a title), and what a terminal
// would act on or that is not UTF-8 (control bytes, the backslash, C1 controls,
// bidirectional overrides) as \xNN, as the text report shows it.
std::string HtmlText(std::string_view Text);

}  // namespace Reports
