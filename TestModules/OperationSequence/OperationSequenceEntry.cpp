// The module's entry point: its file handle is the program to run.
#include "OperationSequence.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **) {
  RunOperationSequence(static_cast<SequenceProgram *>(FileHandle));
  return EFI_SUCCESS;
}
