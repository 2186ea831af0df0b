// Crafted volumes for the comparison with a real PEI Foundation: each holds files made of
// one logging image (TestModules/EntryLogger, which names its own file on the debug
// console) and the kind of trouble its case is about. Nothing here says what a Foundation
// does with them: the boot in QEMU does, and the host's Foundation must agree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Volume.h"

namespace Ovmf {

struct CraftedCase {
  std::string Name;
  FirmwareFiles::ByteVector Volume;
  uint64_t Base = 0;   // where its images were rebased for
  unsigned Index = 0;  // the number its files' names carry
};

// The cases of one group (from 0 to CraftedGroupCount() - 1), each in a volume of its
// own. Every file the logger may name carries its case's number in its second byte.
FirmwareFiles::Result<std::vector<CraftedCase>> CraftedGroup(unsigned Group);
unsigned CraftedGroupCount();

// The console's name for a file: its 16 bytes in hexadecimal, in file order, as the
// logger writes them after "entered ".
std::string LoggedName(const FirmwareFiles::Guid &Name);

// The names the logger wrote, in order, that belong to case Index (by the byte it sets).
std::vector<std::string> LoggedNamesOfCase(const std::string &Console, unsigned Index);

// The file that closes every group's volumes: once it has run, the Foundation has
// reached everything before it.
FirmwareFiles::Result<CraftedCase> ClosingCase();
inline constexpr unsigned ClosingCaseIndex = 0xFF;

}  // namespace Ovmf
