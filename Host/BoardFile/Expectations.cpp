#include "Expectations.h"

#include "EscapeText.h"
#include "ModuleName.h"

namespace BoardFiles {

const ImageExpectation *ImageTotals(const Expectations &Expect, const std::string &Name, bool FlashData) {
  for (const ImageExpectation &Image : Expect.Images) {
    if (SameModule(Image.Name, Name) && (FlashData ? Image.Flash : Image.Writable).Any()) return &Image;
  }
  return nullptr;
}

Common::TextLines TotalsLines(const std::string &Name, const TrafficTotals &Flash, const TrafficTotals &Writable) {
  auto Figure = [](const std::optional<uint64_t> &Value) { return Value ? std::to_string(*Value) : std::string("?"); };
  return {"[expect.image." + Common::TomlBasicString(Name) + "]",
          "accesses = " + Figure(Flash.Accesses),
          "device-id-reads = " + Figure(Flash.DeviceIdReads),
          "store-calls = " + Figure(Flash.StoreCalls),
          "writable-data = { accesses = " + Figure(Writable.Accesses) + ", device-id-reads = " +
              Figure(Writable.DeviceIdReads) + ", store-calls = " + Figure(Writable.StoreCalls) + " }"};
}

}  // namespace BoardFiles
