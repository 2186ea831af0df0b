/*
 * Sends text and hexadecimal numbers to the debug port one byte at a time, unbuffered, so a line
 * appears piece by piece as its parts are written.
 */
#include "DebugConsole.h"

static void ConsoleWriteByte(UINT8 Byte) { __asm__ __volatile__("outb %0, %1" : : "a"(Byte), "Nd"(DebugConsolePort)); }

void ConsoleWrite(const char *Text) {
  for (; *Text != '\0'; ++Text) {
    ConsoleWriteByte(static_cast<UINT8>(*Text));
  }
}

void ConsoleWriteHex(UINT64 Value, UINT32 Digits) {
  ConsoleWrite("0x");
  for (UINT32 I = Digits; I > 0; --I) {
    // 0x2F1 with Digits 2 gives F, then 1: higher digits are dropped. Digits must not exceed 16,
    // the nibbles in Value.
    UINT32 Nibble = static_cast<UINT32>(Value >> (4 * (I - 1))) & 0xF;
    ConsoleWriteByte(static_cast<UINT8>(Nibble < 10 ? '0' + Nibble : 'A' + Nibble - 10));
  }
}

void ConsoleWriteValue(const char *Module, const char *What, UINT32 Value) {
  ConsoleWrite(Module);
  ConsoleWrite(": ");
  ConsoleWrite(What);
  ConsoleWrite(" ");
  ConsoleWriteHex(Value, 8);
  ConsoleWrite("\n");
}
