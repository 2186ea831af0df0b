/*
 * Compares module names with an optional ".efi" left off, and joins names for messages.
 */
#include "ModuleName.h"

namespace BoardFiles {

// The result is a view into Name's characters, which must outlive it.
std::string_view ModuleStem(std::string_view Name) {
  constexpr std::string_view Suffix = ".efi";
  // A name that is just ".efi" stays whole, so a non-empty name keeps a non-empty stem.
  if (Name.size() <= Suffix.size()) return Name;
  std::string_view Tail = Name.substr(Name.size() - Suffix.size());
  for (size_t I = 0; I < Suffix.size(); ++I) {
    char C = Tail[I];
    if ((C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C) != Suffix[I]) return Name;
  }
  return Name.substr(0, Name.size() - Suffix.size());
}

// Only the suffix ignores case: "PadArm.EFI" matches "PadArm", but "padarm" does not.
bool SameModule(std::string_view A, std::string_view B) { return ModuleStem(A) == ModuleStem(B); }

std::string NameList(const std::vector<std::string> &Names) {
  std::string List;
  for (const std::string &Name : Names) List += (List.empty() ? "" : ", ") + Name;
  return List.empty() ? "none" : List;
}

}  // namespace BoardFiles
