#include "StrapReader.h"

#include "PlatformAccess.h"

UINT8 SampleBoardStraps() {
  // A strap whose read fails counts as 0.
  UINT32 Straps[StrapCount] = {};
  if (StoreGet8(BoardIdToken()) == 0) {
    // Every pad is an input before the first one is sampled. Each pad's record is built
    // where it is used, so the optimiser sees the constant request and leaves out the
    // parts of SetPadConfig that it never needs (the lock requests).
    for (UINT32 I = 0; I < StrapCount; ++I) {
      PadConfigRecord Record = {};
      Record.Dword[0] = StrapPadRequest;
      (void)SetPadConfig(StrapPads[I].Pad, &Record);
    }
    for (UINT32 I = 0; I < StrapCount; ++I) {
      (void)GetPadInputState(StrapPads[I].Pad, &Straps[I]);
    }
    UINT8 Identifier = 0;
    for (UINT32 I = 0; I < StrapCount; ++I) {
      Identifier |= static_cast<UINT8>(GetField(Straps[I], PadInputState) << StrapPads[I].IdentifierBit);
    }
    (void)StoreSet8(BoardIdToken(), Identifier);
  }
  return StoreGet8(BoardIdToken());
}

EFI_STATUS RunStrapReader() {
  // The entry reads the token and SampleBoardStraps reads it once more before sampling:
  // both reads, and the one after the write, are the store traffic this module must make
  // (twice before sampling, once after), so neither test is folded into the other.
  if (StoreGet8(BoardIdToken()) == 0) {
    (void)SampleBoardStraps();
  }
  return EFI_SUCCESS;
}
