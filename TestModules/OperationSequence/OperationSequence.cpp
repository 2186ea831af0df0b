/*
 * Runs a caller's list of library calls in order and records each outcome in the step that asked
 * for it. A step's Operation selects the call, Argument supplies its inputs, and Status and Out
 * receive the results in place. Steps are not isolated: hub registers, the store and the detection
 * caches carry over from one to the next, so order matters and a reset step is needed to force a
 * fresh detection.
 */
#include "OperationSequence.h"

#include "Internal/DetectionCache.h"
#include "PadConfig.h"
#include "PlatformAccess.h"

static void RunStep(SequenceStep *Step) {
  const UINT32 *Argument = Step->Argument;
  UINT32 *Out = &Step->Out;
  // Stays in place when no case matches, so an unknown operation is reported without a library
  // call.
  UINT32 Status = SequenceUnknownOperation;
  switch (Step->Operation) {
    case SequenceGetPchFamily: Status = GetPchFamily(); break;
    case SequenceGetPadGroupTable: Status = GetPadGroupTable(Out) != nullptr; break;
    case SequenceIsPadIdValid: Status = IsPadIdValid(Argument[0]); break;
    case SequenceIsServerFamily: Status = IsServerFamily(); break;
    case SequenceGetPadOwnership: Status = GetPadOwnership(Argument[0], Out); break;
    case SequenceIsPadConfigLocked: Status = IsPadConfigLocked(Argument[0], Argument[1]); break;
    case SequenceGetPadInputState: Status = GetPadInputState(Argument[0], Out); break;
    case SequenceReadGroupRegister: Status = ReadGroupRegister(Argument[0], Argument[1], Argument[2], Out); break;
    case SequenceSidebandLockWrite: {
      // Seeded from Out because some failures leave Response untouched; the low byte of Out then
      // comes back unchanged.
      UINT8 Response = static_cast<UINT8>(*Out);
      // Argument 1 is the low half of the offset: 0xD0 with Argument 2 as 1 gives 0x1000000D0.
      Status = SidebandLockWrite(static_cast<UINT8>(Argument[0]), Argument[1] | static_cast<UINT64>(Argument[2]) << 32,
                                 Argument[3], &Response);
      *Out = Response;
      break;
    }
    case SequenceLockPadRegister: Status = LockPadRegister(Argument[0], Argument[1]); break;
    case SequenceSetPadConfig: {
      PadConfigRecord Record;
      Record.Dword[0] = Argument[1];
      Record.Dword[1] = Argument[2];
      Record.Dword[2] = Argument[3];
      Status = SetPadConfig(Argument[0], &Record);
      break;
    }
    case SequenceResolveSegmentBase: Status = ResolveSegmentBase(Argument[0]); break;
    case SequenceConfigSpaceAddress: Status = ConfigSpaceAddress(Argument[0], Argument[1]); break;
    case SequenceHubConfigPointer: Status = HubConfigPointer(Argument[0]); break;
    case SequenceStoreGet8: Status = StoreGet8(Argument[0]); break;
    case SequenceStoreGet64: Status = StoreGet64(Argument[0]); break;
    case SequenceStoreGetPtr: {
      // The pointer itself differs between targets; what it leads to does not.
      const UINT32 *Buffer = static_cast<const UINT32 *>(StoreGetPtr(Argument[0]));
      Status = Buffer != nullptr;
      if (Buffer != nullptr) *Out = Buffer[1];
      break;
    }
    case SequenceStoreSet8: Status = StoreSet8(Argument[0], static_cast<UINT8>(Argument[1])); break;
    case SequenceResetCaches:
      // Stored directly, not through StoreModuleGlobal, so a binding that drops the library's
      // stores does not drop this reset.
      PchFamilyCache = FamilyCacheUndecided;
      PadGroupTableCache = TableCacheUndecided;
      Status = EFI_SUCCESS;
      break;
    default: break;
  }
  Step->Status = Status;
}

void RunOperationSequence(SequenceProgram *Program) {
  // Steps beyond SequenceMaxSteps are neither run nor written.
  UINT32 Count = Program->StepCount < SequenceMaxSteps ? Program->StepCount : SequenceMaxSteps;
  for (UINT32 I = 0; I < Count; ++I) {
    RunStep(&Program->Steps[I]);
  }
}
