/** @file
  Test-only observer of the board identifier PCD and its two neighbours.

  Registered before StrapReader runs, it hears each Set of either board identifier PCD
  from the store itself (CallbackOnSet), and at the end of PEI, after every PEIM has run,
  reads the PCDs back through PcdLib. The platform has two board identifiers: one at 0,
  which StrapReader is given in most boots, and one preset, given in the boot in which
  StrapReader must leave it alone. Each line goes straight to the debug port, so that a
  RELEASE build, whose DEBUG () prints nothing, reports too.
**/

#include <PiPei.h>
#include <Ppi/EndOfPeiPhase.h>
#include <Library/BaseMemoryLib.h>
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/PrintLib.h>

STATIC
VOID
Report (
  IN CONST CHAR8  *Format,
  ...
  )
{
  CHAR8    Line[256];
  UINTN    Length;
  VA_LIST  Marker;

  VA_START (Marker, Format);
  Length = AsciiVSPrint (Line, sizeof Line, Format, Marker);
  VA_END (Marker);
  IoWriteFifo8 (PcdGet16 (PcdDebugIoPort), Length, Line);
}

STATIC
VOID
EFIAPI
BoardIdSet (
  IN CONST GUID  *CallBackGuid  OPTIONAL,
  IN UINTN       CallBackToken,
  IN OUT VOID    *TokenData,
  IN UINTN       TokenDataSize
  )
{
  Report (
    "StrapTestObserver: Set token 0x%x value 0x%02x size %u\n",
    CallBackToken,
    TokenDataSize == 1 ? *(UINT8 *)TokenData : 0xFFFF,
    TokenDataSize
    );
}

STATIC
EFI_STATUS
EFIAPI
ReportAtEndOfPei (
  IN EFI_PEI_SERVICES           **PeiServices,
  IN EFI_PEI_NOTIFY_DESCRIPTOR  *NotifyDescriptor,
  IN VOID                       *Ppi
  )
{
  CONST UINT8  *Table;
  UINTN        Size;
  UINT64       Entry0;

  Table  = PcdGetPtr (PcdStrapTestSegmentTable);
  Size   = PcdGetSize (PcdStrapTestSegmentTable);
  Entry0 = 0;
  if (Size >= 24) {
    CopyMem (&Entry0, Table + 16, sizeof Entry0);
  }

  Report (
    "StrapTestObserver: end of PEI: board-id token 0x%x value 0x%02x; board-id-preset token 0x%x value 0x%02x; "
    "pcie-base token 0x%x value 0x%lx; segment-table token 0x%x size %u entry0 0x%lx\n",
    PcdToken (PcdStrapTestBoardId),
    PcdGet8 (PcdStrapTestBoardId),
    PcdToken (PcdStrapTestBoardIdPreset),
    PcdGet8 (PcdStrapTestBoardIdPreset),
    PcdToken (PcdStrapTestPcieBase),
    PcdGet64 (PcdStrapTestPcieBase),
    PcdToken (PcdStrapTestSegmentTable),
    Size,
    Entry0
    );
  return EFI_SUCCESS;
}

STATIC EFI_PEI_NOTIFY_DESCRIPTOR  mEndOfPei = {
  EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gEfiEndOfPeiSignalPpiGuid,
  ReportAtEndOfPei
};

EFI_STATUS
EFIAPI
ObserverEntry (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  // PcdLib ASSERTs when the store refuses a callback.
  LibPcdCallbackOnSet (NULL, PcdToken (PcdStrapTestBoardId), BoardIdSet);
  LibPcdCallbackOnSet (NULL, PcdToken (PcdStrapTestBoardIdPreset), BoardIdSet);
  Report (
    "StrapTestObserver: watching board-id tokens 0x%x and 0x%x\n",
    PcdToken (PcdStrapTestBoardId),
    PcdToken (PcdStrapTestBoardIdPreset)
    );
  return PeiServicesNotifyPpi (&mEndOfPei);
}
