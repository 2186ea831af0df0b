// The module's entry point; the work is in PadArm.cpp.
#include "PadArm.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) { return RunPadArm(); }
