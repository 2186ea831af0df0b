// boardsim's run: the board file, the images and their flash addresses as the command
// line gives them, the recorded dispatch of every image in order, and the report; or a
// listing of the board (--print-board), or a regression run over board files.
#pragma once

#include <string>
#include <vector>

#include "Result.h"

namespace Tools {

struct BoardsimRequest {
  std::vector<std::string> Images;  // in dispatch order
  std::string BoardPath;            // empty: the built-in board
  bool Json = false;
  bool Quiet = false;
  std::vector<std::string> FlashAddresses;  // as typed: the first for the first image, ...
  bool WritableData = false;
  std::string InstructionLimit;  // as typed; empty: the emulator's default
  std::string AccessLimit;       // as typed; empty: the emulator's default
  bool PrintBoard = false;
  std::vector<std::string> Regress;  // board files and folders of them
  bool IgnoreExpect = false;         // report without checking [expect]
  bool SuggestExpect = false;        // print each image's totals for [expect]
  std::string Pad;                   // as typed: GROUP:PAD or a pad id; empty: every pad
  std::string Group;                 // as typed; empty: every group
  bool WritesOnly = false;
  bool HideDetection = false;
  std::vector<std::string> Compare;  // two builds: folders of images, images or volumes
  std::string Html;                  // write the run as one HTML page to this file
};

// Checks the request, sets up the board, loads and places every image, runs them and
// writes the report to standard output. The error the run ends with: input that stops it
// before any image runs, or, after the report, what ended the run or the first
// expectation it did not meet.
Common::Status RunBoardsim(const BoardsimRequest &Request);

// The command line, parsed into a request and run (Tools::RunTool).
int BoardsimMain(int Argc, char **Argv);

}  // namespace Tools
