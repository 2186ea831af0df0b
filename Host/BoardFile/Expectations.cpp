/*
 * Looks up what a board states for an image and writes totals as lines for its [expect] table.
 * Names are compared with SameModule, so either spelling finds the same entry.
 */
#include "Expectations.h"

#include "EscapeText.h"
#include "ModuleName.h"

namespace BoardFiles {

const ImageExpectation *ImageTotals(const Expectations &Expect, const std::string &Name, bool FlashData) {
  for (const ImageExpectation &Image : Expect.Images) {
    // One stated figure for the asked mode is enough. An entry with none is passed over, so
    // nullptr can also mean the image is listed without totals.
    if (SameModule(Image.Name, Name) && (FlashData ? Image.Flash : Image.Writable).Any()) return &Image;
  }
  return nullptr;
}

std::string ExpectImageName(const Expectations &Expect, const std::string &Name) {
  for (const ImageExpectation &Image : Expect.Images) {
    if (SameModule(Image.Name, Name)) return Image.Name;
  }
  return std::string(ModuleStem(Name)) + ".efi";
}

std::string TotalsLines(const std::string &Name, const TrafficTotals &Flash, const TrafficTotals &Writable) {
  // A missing figure prints as "?", which is not valid TOML and must be filled in before the lines
  // can be parsed.
  auto Figure = [](const std::optional<uint64_t> &Value) { return Value ? std::to_string(*Value) : std::string("?"); };
  return "[expect.image." + Common::TomlBasicString(Name) +
         "]\n"
         "accesses = " +
         Figure(Flash.Accesses) +
         "\n"
         "device-id-reads = " +
         Figure(Flash.DeviceIdReads) +
         "\n"
         "store-calls = " +
         Figure(Flash.StoreCalls) +
         "\n"
         "writable-data = { accesses = " +
         Figure(Writable.Accesses) + ", device-id-reads = " + Figure(Writable.DeviceIdReads) +
         ", store-calls = " + Figure(Writable.StoreCalls) + " }\n";
}

}  // namespace BoardFiles
