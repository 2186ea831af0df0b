#include "InputChecks.h"

#include "ExecutableImage.h"
#include "Hex.h"

namespace Package {

std::string ModuleNameProblem(std::string_view Name) {
  auto IsLetter = [](char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); };
  auto IsDigit = [](char C) { return C >= '0' && C <= '9'; };
  // The empty test comes first, so Name[0] is read only when there is a first character.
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
  if (Image.Format == ImageFormat::Te)
    return Common::Error{Common::ErrorKind::NotPe32, "is a TE image: fwpack takes the linked PE32"};
  return CheckLoosePe32(Image);
}

}  // namespace Package
