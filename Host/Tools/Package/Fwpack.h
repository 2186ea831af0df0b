// fwpack's run: the images and options as the command line gives them, packaged into the
// delivered files and the volume; and its main, which the executable and the command-line
// fuzz target call.
#pragma once

#include <string>
#include <vector>

#include "Hex.h"
#include "Result.h"
#include "Volume.h"

namespace Tools {

struct FwpackRequest {
  std::vector<std::string> Images;                                      // NAME.efi or NAME=PATH, in volume order
  std::string OutputDir;                                                // an existing directory
  std::string Base = Common::Hex(FirmwareFiles::DefaultVolumeBase, 8);  // as typed
  std::string Size;                                                     // as typed; empty: the files, rounded up
  bool Pe32 = false;                                                    // PE32 sections instead of TE
  std::vector<std::string> FileGuids;                                   // NAME=GUID
  std::vector<std::string> DepexPpis;                                   // NAME=GUID
  std::vector<std::string> Tokens;                                      // NAME=N
};

// Checks the request, reads and patches the images, builds every file and the volume,
// reads them back and replaces the output directory's files at once, then writes the
// summary to standard output. The error the run ends with: bad input, an image or a
// volume that cannot be packaged, a file that does not read back (a fault of the tool),
// or a write that failed.
Common::Status RunFwpack(const FwpackRequest &Request);

// The command line, parsed into a request and run (Tools::RunTool).
int FwpackMain(int Argc, char **Argv);

}  // namespace Tools
