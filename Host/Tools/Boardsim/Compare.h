// boardsim --compare: one board run on two builds of the images (two image sets or two
// volumes), for reviewing a firmware change. The first access or store call where the
// two traces part, with the accesses before it, then every store call, final register
// and image figure that differs. The bus traffic, the store calls and each image's
// outcome decide "same"; figures (instructions, stack) are reported, not judged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BoardRun.h"
#include "Result.h"
#include "TextLines.h"

namespace Tools {

// One build as the command line gives it: the images in dispatch order, or one volume.
struct BuildImages {
  std::string Label;  // the path as given
  std::vector<std::string> Images;
};

// A build path: a firmware volume or an image file as it is, a folder with Names in it
// (none given: StrapReader.efi then PadArm.efi, the shipped dispatch order). An error
// for a path that is missing or a folder without a named image.
Common::Result<BuildImages> ResolveBuild(const std::string &Path, const std::vector<std::string> &Names);

// Whether two events are the same to a comparison: accesses by direction, width, address,
// value and repeats; store calls by operation, token, value and status.
bool SameEvent(const Simulation::Event &A, const Simulation::Event &B);

// Whether both builds are the very same files, image for image.
bool SameFiles(const BuildImages &A, const BuildImages &B);

// One side's run: how it ended, or the refusal that stopped it before it ran. The run's
// record is compared and dropped: a comparison keeps its differences, not the traces.
struct SideRun {
  std::optional<Common::Error> Refused;
  int ExitStatus = 0;
};

struct EventDifference {
  size_t Image = 0;                       // 0-based index of the image in dispatch order
  size_t Ordinal = 0;                     // index among the image's events (or among its store calls)
  std::optional<Simulation::Event> A, B;  // empty: that build has no such event
};

struct RegisterDifference {
  uint32_t Address = 0;
  std::string Where;
  std::optional<uint32_t> A, B;  // at the end; empty: that build did not touch it
};

struct ImageFigures {
  std::string Name;
  std::string Outcome;             // "completed", "instruction limit reached", "not run"
  std::optional<uint32_t> Status;  // the entry's, when it completed
  uint64_t Instructions = 0, Stack = 0, Accesses = 0, StoreCalls = 0;
};

struct ImagePair {
  std::optional<ImageFigures> A, B;  // empty: that build has no image at this index
};

struct Comparison {
  std::string BoardName;  // empty when the board file could not be loaded
  std::string BoardSource;
  BuildImages BuildA, BuildB;
  SideRun A, B;
  bool Same = true;
  std::optional<EventDifference> First;    // the first event where the traces part
  std::vector<Simulation::Event> Context;  // up to four events before it (the same in both)
  std::vector<EventDifference> StoreCalls;
  std::vector<RegisterDifference> Registers;
  std::vector<ImagePair> Images;
};

// Runs the board at BoardPath (empty: the built-in one) on both builds and compares.
// Refusals of either side are part of the result, not thrown. Only the differences are
// kept, never either run's record.
Comparison CompareBuilds(const std::string &BoardPath, const BuildImages &BuildA, const BuildImages &BuildB,
                         const Simulation::RunRequest &Options);

Common::TextLines CompareText(const Comparison &Result);
std::string CompareJson(const Comparison &Result);

// What a regression keeps of a board's comparison: its verdict, the first difference and
// the images' figures (the store calls and registers that differ go), so that a run over
// many boards holds a few lines a board.
Comparison Verdict(Comparison Result);

// --regress with --compare: one line per board ("same" or where it differs), then
// "N same, M differ".
Common::TextLines CompareRegressionText(const std::vector<Comparison> &Results);
std::string CompareRegressionJson(const std::vector<Comparison> &Results);

}  // namespace Tools
