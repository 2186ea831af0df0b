// A test-only PEI module that runs a sequence of silicon access library operations named
// by its caller, so that a harness can compare every library path between the IA32 image
// and the host build of the same sources. The sequence is handed over as the entry's file
// handle: a pointer to a SequenceProgram, which the module fills in with each step's
// results. Nothing in it is a pointer, so the layout is the same on every target.
#pragma once

#include "PlatformTypes.h"

// Operations. Arguments are Argument[0..3]; Status gets the status or the return value,
// Out the out-value, whose initial value the caller sets (failure must leave it alone).
constexpr UINT32 SequenceGetPchFamily = 0x00;      // Status = family
constexpr UINT32 SequenceGetPadGroupTable = 0x01;  // Status = table present, Out = count
constexpr UINT32 SequenceIsPadIdValid = 0x02;      // (pad)
constexpr UINT32 SequenceIsServerFamily = 0x03;
constexpr UINT32 SequenceGetPadOwnership = 0x04;     // (pad) -> Out
constexpr UINT32 SequenceIsPadConfigLocked = 0x05;   // (group, pad)
constexpr UINT32 SequenceGetPadInputState = 0x06;    // (pad) -> Out
constexpr UINT32 SequenceReadGroupRegister = 0x07;   // (kind, group, index) -> Out
constexpr UINT32 SequenceSidebandLockWrite = 0x08;   // (port, offset low, offset high, data) -> Out = response
constexpr UINT32 SequenceLockPadRegister = 0x09;     // (kind, pad)
constexpr UINT32 SequenceSetPadConfig = 0x0A;        // (pad, record dwords 0-2)
constexpr UINT32 SequenceResolveSegmentBase = 0x0B;  // (segment)
constexpr UINT32 SequenceConfigSpaceAddress = 0x0C;  // (segment, offset)
constexpr UINT32 SequenceHubConfigPointer = 0x0D;    // (function)
constexpr UINT32 SequenceStoreGet8 = 0x0E;           // (token)
constexpr UINT32 SequenceStoreGet64 = 0x0F;          // (token)
constexpr UINT32 SequenceStoreGetPtr = 0x10;         // (token) -> Status = non-null, Out = dword 1 there
constexpr UINT32 SequenceStoreSet8 = 0x11;           // (token, value)
constexpr UINT32 SequenceResetCaches = 0x12;         // the detection caches back to undecided
constexpr UINT32 SequenceOperationCount = 0x13;

constexpr UINT32 SequenceMaxSteps = 48;
// What an unknown operation leaves in Status.
constexpr UINT32 SequenceUnknownOperation = 0xFFFFFFFF;

struct SequenceStep {
  UINT32 Operation;
  UINT32 Argument[4];
  UINT32 Status;
  UINT32 Out;
};

struct SequenceProgram {
  UINT32 StepCount;  // at most SequenceMaxSteps are run
  SequenceStep Steps[SequenceMaxSteps];
};
static_assert(sizeof(SequenceStep) == 28 && sizeof(SequenceProgram) == 4 + 48 * 28);

// Runs the program's steps in order and records their results in it.
void RunOperationSequence(SequenceProgram *Program);
