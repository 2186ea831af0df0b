// The JSON key names of every document the tools write (boardsim --json and its
// --print-board, --regress and --compare forms, budget-report --json): one name per fact,
// so that a script reads a dispatch's figures the same way from either tool. A key that
// two documents share is declared once, with the document that introduced it.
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
inline constexpr const char *Data = "data";  // writable, or in flash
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

// boardsim's document: the board, the store before and after, each image's dispatch and its
// events, the images left undispatched, the final state, the straps, the expectations.
inline constexpr const char *Description = "description";
inline constexpr const char *DeviceId = "deviceId";
inline constexpr const char *Family = "family";
inline constexpr const char *ConfigBase = "configBase";
inline constexpr const char *ConfigBaseStep = "configBaseStep";
inline constexpr const char *ConfigBaseRule = "configBaseRule";
inline constexpr const char *FlashIgnoresStores = "flashIgnoresStores";
inline constexpr const char *Warnings = "warnings";
inline constexpr const char *StoreBefore = "storeBefore";
inline constexpr const char *StoreAfter = "storeAfter";
inline constexpr const char *NotDispatched = "notDispatched";
inline constexpr const char *Reason = "reason";
inline constexpr const char *SearchEnded = "searchEnded";  // where a volume's file search stopped, or null
inline constexpr const char *StoredState = "storedState";
inline constexpr const char *State = "state";
inline constexpr const char *FinalState = "finalState";
inline constexpr const char *Straps = "straps";
inline constexpr const char *Expectations = "expectations";
// The store's tokens.
inline constexpr const char *BoardId = "boardId";
inline constexpr const char *PcieBase = "pcieBase";
inline constexpr const char *SegmentTable = "segmentTable";
inline constexpr const char *SegmentTableLength = "segmentTableLength";
// The numbers an image calls the store with, and whether its token record gave them.
inline constexpr const char *StoreTokens = "storeTokens";
inline constexpr const char *FromRecord = "fromRecord";
inline constexpr const char *Meaning = "meaning";  // a store call's number, to its image
// An image's record beyond the shared dispatch figures.
inline constexpr const char *Index = "index";
inline constexpr const char *FlashAddress = "flashAddress";
inline constexpr const char *Ran = "ran";
inline constexpr const char *Pass = "pass";
inline constexpr const char *FaultEip = "faultEip";
inline constexpr const char *FaultAddress = "faultAddress";
inline constexpr const char *FaultOffset = "faultOffset";
inline constexpr const char *FaultFunction = "faultFunction";
inline constexpr const char *TotalInstructions = "totalInstructions";
inline constexpr const char *BoardIdBefore = "boardIdBefore";
inline constexpr const char *BoardIdAfter = "boardIdAfter";
inline constexpr const char *Events = "events";
// An event: a store call or a physical access.
inline constexpr const char *Type = "type";
inline constexpr const char *Op = "op";
inline constexpr const char *Token = "token";
inline constexpr const char *Value = "value";
inline constexpr const char *Text = "text";
inline constexpr const char *Dir = "dir";
inline constexpr const char *Bits = "bits";
inline constexpr const char *Address = "address";
inline constexpr const char *Repeat = "repeat";
inline constexpr const char *Where = "where";
inline constexpr const char *Location = "location";
inline constexpr const char *Change = "change";
inline constexpr const char *Decoded = "decoded";
inline constexpr const char *Problem = "problem";
inline constexpr const char *Eip = "eip";
inline constexpr const char *ImageOffset = "imageOffset";
inline constexpr const char *Function = "function";
// An access's location in the hub.
inline constexpr const char *Space = "space";
inline constexpr const char *Port = "port";
inline constexpr const char *Group = "group";
inline constexpr const char *Pad = "pad";
inline constexpr const char *FirstPad = "firstPad";
inline constexpr const char *LastPad = "lastPad";
inline constexpr const char *Register = "register";
inline constexpr const char *Dword = "dword";
inline constexpr const char *Offset = "offset";
// The final state: the registers written and the pads touched.
inline constexpr const char *Registers = "registers";
inline constexpr const char *Pads = "pads";
inline constexpr const char *Before = "before";
inline constexpr const char *After = "after";
inline constexpr const char *Dw0 = "dw0";
inline constexpr const char *Dw1 = "dw1";
inline constexpr const char *Configuration = "configuration";  // the pad's fields by name
// The fields of "configuration", one per Simulation::PadFieldId, in its order.
inline constexpr const char *PadFieldKeys[] = {"txState",          "input",    "txDisable", "rxDisable",  "mode",
                                               "interruptRouting", "rxInvert", "rxEvent",   "rxOverride", "resetConfig",
                                               "termination",      "tolerance"};
inline constexpr const char *Owner = "owner";
inline constexpr const char *HostOwned = "hostOwned";
inline constexpr const char *GpeEnabled = "gpeEnabled";
inline constexpr const char *NmiEnabled = "nmiEnabled";
inline constexpr const char *ConfigLocked = "configLocked";
inline constexpr const char *OutputLocked = "outputLocked";
// A strap.
inline constexpr const char *Strap = "strap";
inline constexpr const char *PadId = "padId";
inline constexpr const char *BoardLevel = "boardLevel";
inline constexpr const char *LevelRead = "levelRead";
inline constexpr const char *IdentifierBit = "identifierBit";
inline constexpr const char *BitGiven = "bitGiven";
// An expectation of the board file, as checked.
inline constexpr const char *What = "what";
inline constexpr const char *Met = "met";
inline constexpr const char *Expected = "expected";
inline constexpr const char *Found = "found";

// boardsim --print-board --json: the board a board file gives, with its resolved
// configuration base and the board id its straps make.
inline constexpr const char *PrintedBoard = "printedBoard";
inline constexpr const char *BoardIdFate = "boardIdFate";
inline constexpr const char *BoardIdReason = "boardIdReason";

// boardsim --compare --json: per board, the two builds' figures and where their traffic
// first differs.
inline constexpr const char *Comparisons = "comparisons";
inline constexpr const char *SameCount = "sameCount";
inline constexpr const char *DifferCount = "differCount";
inline constexpr const char *A = "a";  // the first build, or its side of a difference
inline constexpr const char *B = "b";  // the second
inline constexpr const char *Same = "same";
inline constexpr const char *FirstDifference = "firstDifference";
inline constexpr const char *StoreCalls = "storeCalls";
inline constexpr const char *Image = "image";  // an image's number in the run, from 1
inline constexpr const char *Event = "event";  // an event's number in its image, from 1
inline constexpr const char *Call = "call";    // a store call's number in its image, from 1
inline constexpr const char *Context = "context";
inline constexpr const char *ExitStatus = "exitStatus";

// boardsim --regress --json: one verdict per board file, then the counts.
inline constexpr const char *Regression = "regression";
inline constexpr const char *Passed = "passed";
inline constexpr const char *Failed = "failed";
inline constexpr const char *Difference = "difference";
inline constexpr const char *FirstUnmet = "firstUnmet";

}  // namespace JsonKey
