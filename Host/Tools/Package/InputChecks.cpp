#include "InputChecks.h"

#include "ExecutableImage.h"
#include "Hex.h"

namespace Package {

std::string ModuleNameProblem(std::string_view Name) {
  auto IsLetter = [](char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); };
  auto IsDigit = [](char C) { return C >= '0' && C <= '9'; };
  if (Name.empty() || !IsLetter(Name[0])) return "does not start with a letter";
  if (Name.size() > ModuleNameLimit) return "is longer than " + std::to_string(ModuleNameLimit) + " characters";
  for (char C : Name) {
    if (!IsLetter(C) && !IsDigit(C) && C != '_') return "holds a character other than a letter, digit or underscore";
  }
  return "";
}

Common::Status ImageProblem(const std::vector<uint8_t> &Pe32) {
  using namespace FirmwareFiles;
  Result<ExecutableImage> Read = ReadImage(Pe32);
  if (!Read) return Common::Error{Common::ErrorKind::NotPe32, Read.Error.Message};
  const ExecutableImage &Image = *Read;
  if (Image.Format == ImageFormat::Te) return Common::Error{Common::ErrorKind::NotPe32, "is a TE image: fwpack takes the linked PE32"};
  // In the order boardsim refuses them, so that both tools give one image the same status.
  if (Image.Machine != MachineIa32) {
    return Common::Error{Common::ErrorKind::NotPe32, "machine " + Common::Hex(Image.Machine) + " is not IA32 (0x14C)"};
  }
  if (Image.Magic != MagicPe32) {
    return Common::Error{Common::ErrorKind::NotPe32, "optional header magic " + Common::Hex(Image.Magic) + " is not PE32 (0x10B)"};
  }
  if (Image.Subsystem != SubsystemBootServiceDriver) {
    return Common::Error{Common::ErrorKind::WrongSubsystem,
                             "subsystem " + std::to_string(Image.Subsystem) + " is not an EFI boot-service driver (11)"};
  }
  std::vector<std::string> Problems = ExecuteInPlaceProblems(Image);
  if (!Problems.empty()) return Common::Error{Common::ErrorKind::CannotRunInPlace, Problems.front()};
  return {};
}

}  // namespace Package
