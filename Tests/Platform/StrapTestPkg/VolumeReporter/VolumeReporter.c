/** @file
  Test-only: reports one flash volume to the PEI Foundation, which finds no volume by
  itself but the boot volume SEC hands it, volume-image files and the ones reported so.
**/

#include <PiPei.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>

EFI_STATUS
EFIAPI
VolumeReporterEntry (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  DEBUG ((
    DEBUG_INFO,
    "StrapTestVolumeReporter: volume at 0x%x, 0x%x bytes\n",
    FixedPcdGet32 (PcdStrapTestVolumeBase),
    FixedPcdGet32 (PcdStrapTestVolumeSize)
    ));
  PeiServicesInstallFvInfoPpi (
    NULL,
    (VOID *)(UINTN)FixedPcdGet32 (PcdStrapTestVolumeBase),
    FixedPcdGet32 (PcdStrapTestVolumeSize),
    NULL,
    NULL
    );
  return EFI_SUCCESS;
}
