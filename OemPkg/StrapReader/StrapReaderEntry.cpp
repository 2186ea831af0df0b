// The module's entry point; the work is in StrapReader.cpp.
#include "StrapReader.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) {
  return RunStrapReader();
}
