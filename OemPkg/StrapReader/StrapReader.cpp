#include "StrapReader.h"

#include "PlatformAccess.h"

UINT8 SampleBoardStraps() {
  // A strap whose read fails counts as 0.
  UINT32 Straps[StrapCount] = {};
  if (StoreGet8(TokenBoardId) == 0) {
    PadConfigRecord Records[StrapCount] = {};
    for (UINT32 I = 0; I < StrapCount; ++I) {
      Records[I].Dword[0] = StrapPadRequest;
    }
    // Every pad is an input before the first one is sampled.
    for (UINT32 I = 0; I < StrapCount; ++I) {
      (void)SetPadConfig(StrapPads[I].Pad, &Records[I]);
    }
    for (UINT32 I = 0; I < StrapCount; ++I) {
      (void)GetPadInputState(StrapPads[I].Pad, &Straps[I]);
    }
    UINT8 Identifier = 0;
    for (UINT32 I = 0; I < StrapCount; ++I) {
      Identifier |= static_cast<UINT8>(((Straps[I] >> 1) & 1) << StrapPads[I].IdentifierBit);
    }
    (void)StoreSet8(TokenBoardId, Identifier);
  }
  return StoreGet8(TokenBoardId);
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) {
  if (StoreGet8(TokenBoardId) == 0) {
    (void)SampleBoardStraps();
  }
  return EFI_SUCCESS;
}
