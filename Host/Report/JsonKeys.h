// The JSON key names of the facts both tools report (boardsim --json, budget-report
// --json): one name per fact, so that a script reads a dispatch's figures the same way
// from either tool.
#pragma once

namespace JsonKey {

// An image.
inline constexpr const char *Name = "name";
inline constexpr const char *Path = "path";
inline constexpr const char *Images = "images";
inline constexpr const char *FileGuid = "fileGuid";  // a volume's module
inline constexpr const char *Depex = "depex";        // its dependency expression, as text
// A board.
inline constexpr const char *Board = "board";
inline constexpr const char *Source = "source";
// One dispatch of an image.
inline constexpr const char *Outcome = "outcome";      // the emulator's outcome, "completed", ...
inline constexpr const char *Completed = "completed";  // returned, and nothing unmodelled
inline constexpr const char *Status = "status";        // the entry's EAX
inline constexpr const char *StatusName = "statusName";
inline constexpr const char *Message = "message";
inline constexpr const char *ImageInstructions = "imageInstructions";
inline constexpr const char *MaxStackDepth = "maxStackDepth";
inline constexpr const char *IgnoredStores = "ignoredStores";
inline constexpr const char *AccessCount = "accessCount";        // physical accesses, repeats unfolded
inline constexpr const char *DeviceIdReads = "deviceIdReads";    // of them, device-identifier reads (budget-report)
inline constexpr const char *StoreCallCount = "storeCallCount";  // configuration-store calls
inline constexpr const char *Unmodelled = "unmodelled";

}  // namespace JsonKey
