// One module, two spellings: an image is named by its file (StrapReader.efi), a volume's
// module by its user-interface name (StrapReader). A board file names a module either way
// and means the same module in both forms.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace BoardFiles {

// The name without a trailing ".efi" (in any letter case).
std::string_view ModuleStem(std::string_view Name);

// True when both names, each without a trailing ".efi", are the same.
bool SameModule(std::string_view A, std::string_view B);

// "StrapReader.efi, PadArm.efi" for messages that list the known names.
std::string NameList(const std::vector<std::string> &Names);

}  // namespace BoardFiles
