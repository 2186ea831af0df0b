// Debian's UEFIExtract as an independent reader of the volume: run on a copy, its dump
// read back, and the facts a platform relies on checked against it. Where UEFIExtract
// cannot see a fault (a file or image off its alignment, an image base that is not where
// the image lies), the check works it out from the numbers UEFIExtract reports.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "PackagedFiles.h"

namespace PackagingTests {

struct ReportedElement {
  std::string Directory;  // the dump directory's name, e.g. "1 StrapReader"
  std::string Info;       // its info.txt
  std::vector<ReportedElement> Children;
};

struct UefiExtractReport {
  int ExitStatus = -1;
  // What it printed about the volume. This build writes its findings to standard output,
  // not standard error, so both count.
  std::string Messages;
  ReportedElement Volume;  // the volume's directory in the dump
};

// Writes Volume into Scratch and runs `UEFIExtract FILE all` there.
UefiExtractReport RunUefiExtract(const ByteVector &Volume, const std::filesystem::path &Scratch);

// The value of "Key: value" in an info.txt ("" when absent), and one that is hexadecimal
// with UEFIExtract's trailing "h".
std::string InfoField(const std::string &Info, const std::string &Key);
uint64_t InfoHex(const std::string &Info, const std::string &Key);

struct ExpectedPeim {
  const char *Name;
  const char *FileGuid;
  bool Te;  // else PE32
};

// Every problem found, one line each; empty when the volume is as a platform needs it.
// VolumeBase is where the volume's first byte lies in the address space.
std::vector<std::string> CheckUefiExtractReport(const UefiExtractReport &Report, uint64_t VolumeBase,
                                                const std::vector<ExpectedPeim> &Peims);

// The offset of the named PEIM's file in the volume, as UEFIExtract reports it.
uint64_t ReportedFileOffset(const UefiExtractReport &Report, const std::string &Name);

}  // namespace PackagingTests
