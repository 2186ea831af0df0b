// Test-only PEI module: writes "entered <name>" to the debug console (I/O port 0x402),
// the name being the 16 bytes of the firmware file it was dispatched from, in hexadecimal
// in file order. A test puts this one image into many files of a crafted volume and reads
// from the console which files the Foundation dispatched, in which order. The code
// addresses no data of its own, so it runs wherever the Foundation puts it, relocated or
// not; taking one address (never read through) gives it the base relocation a rebase
// needs. Never shipped.
#include "PlatformTypes.h"

namespace {

constexpr UINT16 DebugConsolePort = 0x402;
// "PEI SERV": the table a PEI Foundation hands its modules. A DXE dispatcher, which may
// load a combined PEIM/driver file too, hands a system table instead.
constexpr UINT64 PeiServicesSignature = 0x5652455320494550ull;

// Never read: its address, taken in the code, is the image's one relocation.
const UINT32 Anchor = 0;

inline void Put(UINT8 Byte) { __asm__ __volatile__("outb %0, %1" : : "a"(Byte), "Nd"(DebugConsolePort)); }

inline void PutHexDigit(UINT32 Nibble) { Put(static_cast<UINT8>(Nibble < 10 ? '0' + Nibble : 'A' + Nibble - 10)); }

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES **Services) {
  __asm__ __volatile__("" : : "r"(&Anchor));
  if ((*Services)->Hdr.Signature != PeiServicesSignature) return EFI_SUCCESS;
  // One character at a time from immediates: a string would be data the image addresses.
  Put('e'), Put('n'), Put('t'), Put('e'), Put('r'), Put('e'), Put('d'), Put(' ');
  const volatile UINT8 *Name = static_cast<const volatile UINT8 *>(File);
  for (UINT32 I = 0; I < 16; ++I) {
    PutHexDigit(Name[I] >> 4);
    PutHexDigit(Name[I] & 0xF);
  }
  Put('\n');
  return EFI_SUCCESS;
}
