// The firmware image the dispatch test boots: QEMU's IA32 firmware with the store wrapper,
// both modules, a copy of StrapReader that waits for a PPI nobody installs, and the
// restorer inserted into its PEI volume, in front of its platform module.
#pragma once

#include <string>

#include "CodeImage.h"
#include "InsertFiles.h"

namespace Ovmf {

// The platform module (222C386D-5ABC-4FB4-B124-FBB82488ACF4) installs permanent memory.
// Modules in front of it run before that, in place where they lie; the Foundation copies
// and relocates those dispatched after it into memory.
inline constexpr FirmwareFiles::Guid PlatformModuleGuid =
    FirmwareFiles::GuidFromText("222C386D-5ABC-4FB4-B124-FBB82488ACF4");

// A PPI that nothing installs, named by the copy's dependency.
inline constexpr FirmwareFiles::Guid NobodysPpiGuid =
    FirmwareFiles::GuidFromText("3F2C8D71-6B0E-4A95-8C1D-7E54A9B2F0C6");

inline constexpr const char *UnmetCopyName = "StrapReaderUnmetDependency";

struct TestImage {
  FirmwareFiles::ByteVector Code;  // the code image to boot
  InsertedFiles Inserted;          // the PEI volume and where the new files lie
};

// Everything in the given image form. The PEI volume is checked after the insertion:
// every header and checksum, and every image in it rebased to where it lies.
FirmwareFiles::Result<TestImage> BuildTestImage(FirmwareFiles::ImageFormat Form);

// The new file of that name, or null.
const FirmwareFiles::PlacedPeim *FindPlaced(const InsertedFiles &Inserted, const std::string &Name);

}  // namespace Ovmf
