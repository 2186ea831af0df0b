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

// budget-report's document: its boards, each image's size and budget, its dispatches.
inline constexpr const char *Boards = "boards";
inline constexpr const char *Default = "default";  // the built-in board
inline constexpr const char *Refused = "refused";  // why a board file could not be read, or null
inline constexpr const char *DefaultBoard = "defaultBoard";
inline constexpr const char *Data = "data";        // writable, or in flash
inline constexpr const char *FileBytes = "fileBytes";
inline constexpr const char *HeaderBytes = "headerBytes";
inline constexpr const char *TeBytes = "teBytes";
inline constexpr const char *FirmwareFileBytes = "firmwareFileBytes";
inline constexpr const char *Sections = "sections";
inline constexpr const char *UsedBytes = "usedBytes";
inline constexpr const char *Budget = "budget";
inline constexpr const char *FirmwareFileOverheadBytes = "firmwareFileOverheadBytes";
inline constexpr const char *InstructionsWritable = "instructionsWritable";
inline constexpr const char *InstructionsFlash = "instructionsFlash";
inline constexpr const char *StackBytes = "stackBytes";
inline constexpr const char *Dispatches = "dispatches";
inline constexpr const char *OverBudget = "overBudget";
inline constexpr const char *WithinBudget = "withinBudget";
// The run's error, or null.
inline constexpr const char *Error = "error";
inline constexpr const char *ExitCode = "exitCode";

}  // namespace JsonKey
