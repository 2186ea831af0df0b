// The layering of the host folders, checked from the #include lines of their files. Each
// folder of Host/ is a library that may include only its own headers and those of folders
// in a lower layer; headers are included by bare name, so a name must be unique in Host/.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Layers {

// The layer of each folder, lowest first. A folder may include from a folder of a lower
// layer only, never from one of its own layer or above.
const std::map<std::string, int> &HostLayers();

struct SourceFile {
  std::string Path;                   // relative to Host/: "Report/Report.cpp"
  std::vector<std::string> Includes;  // the names of its #include "..." lines, in order
};

// The folder a file belongs to: its first path part, or its first two under Tools/.
std::string FolderOf(const std::string &Path);

// Every source file under Root (.h, .cpp, .cpp.in) with its quoted includes.
std::vector<SourceFile> ReadSources(const std::string &Root);

// One line per fault, empty when the files keep the layers: a folder the layer table does
// not know, a header name found in two places, an include from a folder of the same or a
// higher layer, and each include cycle among the files (named by its files in order).
std::vector<std::string> LayerFaults(const std::vector<SourceFile> &Files, const std::map<std::string, int> &Layers);

}  // namespace Layers
