// The one way a tool writes files (fwpack's set, boardsim --html's page, any later one):
// a set of files in one folder replaced whole or not at all, however the run ends.
//
// - Each target must be missing or a regular file (a FIFO, a device, a folder or a link
//   is refused before anything is written) and must not be a file the run read.
// - Each file is written to a temporary of its own, made exclusively and without
//   following links in the target's folder, under a random name; then every existing
//   target is renamed aside and the temporary renamed into its place. No hard link is
//   made: under protected hard links, a link to another user's file fails.
// - Runs into one folder take turns (flock on the folder), and while the files are
//   written and renamed every signal that can be caught waits, so that a run ends only
//   with the old set or the new set in place and nothing beside it.
// - A journal in the folder records each phase (.outputs-writing, .outputs-renaming,
//   .outputs-done, each renamed into the next). A run killed outright leaves it, and the
//   next run into the folder finishes (done) or undoes (writing, renaming) that run's
//   work before its own. A journal that is not the user's own is refused, not followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Result.h"

namespace Tools {

struct OutputFile {
  std::filesystem::path Path;
  std::vector<uint8_t> Bytes;
};

// renameat within the folder Dir; a parameter only for tests of a rename that fails.
using RenameFunction = int (*)(int Dir, const char *From, const char *To);
int RenameInFolder(int Dir, const char *From, const char *To);

// Every file replaced, or none (CannotWrite with one line; Unreadable when the folder
// cannot be opened). Files must all lie in one folder. Inputs are the files the run read.
// When a rename fails midway the files already renamed are put back; the line names any
// that could not be, and the journal stays for the next run to finish the undoing.
Common::Status WriteFiles(const std::vector<OutputFile> &Files, const std::vector<std::filesystem::path> &Inputs = {},
                          RenameFunction Rename = RenameInFolder);

// The names the journal takes in a folder, for tests that leave one behind.
extern const char *const JournalWriting;
extern const char *const JournalRenaming;
extern const char *const JournalDone;

}  // namespace Tools
