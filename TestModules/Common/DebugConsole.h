// Test-only: lines of text on the machine's debug console, I/O port 0x402, which QEMU
// records in a file (-debugcon file:LOG -global isa-debugcon.iobase=0x402).
#pragma once

#include "PlatformTypes.h"

constexpr UINT16 DebugConsolePort = 0x402;

void ConsoleWrite(const char *Text);
// "0x" and Digits hexadecimal digits, most significant first.
void ConsoleWriteHex(UINT64 Value, UINT32 Digits);
// One line: "<Module>: <What> 0x<8 digits>".
void ConsoleWriteValue(const char *Module, const char *What, UINT32 Value);
