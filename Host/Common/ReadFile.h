// The whole content of a file, for tools that read what the command line names.
#pragma once

#include <string>
#include <vector>

namespace Common {

// Reads the file at Path into Content. On failure Content is empty and Error says why in
// a few words ("it is a directory", "No such file or directory", "read error").
bool ReadFile(const std::string &Path, std::vector<unsigned char> &Content, std::string &Error);
bool ReadTextFile(const std::string &Path, std::string &Content, std::string &Error);

}  // namespace Common
