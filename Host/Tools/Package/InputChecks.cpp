#include "InputChecks.h"

#include "ExecutableImage.h"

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

std::string ImageProblem(const std::vector<uint8_t> &Pe32) {
  FirmwareFiles::PeImage Image;
  std::string Error;
  if (!FirmwareFiles::LoadExecuteInPlaceImage(Pe32, Image, Error)) return Error;
  if (Image.IsTe) return "is a TE image: fwpack takes the linked PE32";
  return "";
}

}  // namespace Package
