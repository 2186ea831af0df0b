// Fuzz target for the firmware volume reader: any bytes at all, read as a volume at the
// default flash base. The reader must refuse with a reason or give files that lie inside
// the volume, in order and without overlap, and a file that ends the Foundation's search
// after them and inside the volume; the PEIMs it then finds must have images
// that lie inside their files (a volume inside a volume file inside the volume); and the files but the pad files,
// wrapped into a new volume, must read back as the same files.
#include <string>
#include <vector>

#include "Check.h"
#include "Ffs.h"
#include "FwVol.h"
#include "Volume.h"

namespace {

using Fuzz::Require;

using namespace FirmwareFiles;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  ByteSpan Bytes(Data, Size);
  Result<ParsedVolume> Volume = Foundation::WalkVolume(Bytes, DefaultVolumeBase);
  if (!Volume) {
    Require(!Volume.Error.Message.empty(), "a volume refused without a reason");
    return 0;
  }
  Require(Volume->Length <= Size, "the volume is longer than its bytes");
  uint64_t End = Volume->HeaderLength;
  std::vector<ByteVector> Files;
  for (const ParsedFile &File : Volume->Files) {
    Require(File.Offset >= End && File.Size >= File.HeaderSize && File.Offset + File.Size <= Volume->Length,
            File.Label + " overlaps the one before it or leaves the volume");
    End = File.Offset + File.Size;
    Files.emplace_back(Data + File.Offset, Data + File.Offset + File.Size);
  }
  if (Volume->SearchEnded) {
    Require(Volume->SearchEnded->Offset >= End && Volume->SearchEnded->Offset < Volume->Length,
            Volume->SearchEnded->Label + ": the search ends before the last file read or outside the volume");
  }
  Result<std::vector<Foundation::VolumePeim>> Peims = Foundation::ReadPeims(*Volume);
  if (Peims) {
    for (const Foundation::VolumePeim &Peim : *Peims) {
      // A PEIM of a volume inside a volume file lies in that volume.
      uint64_t First = Peim.ImageAddress - (Peim.Inner ? Peim.Inner->Base : DefaultVolumeBase);
      if (Peim.Inner) {
        Require(Peim.Inner->Base >= DefaultVolumeBase + Volume->HeaderLength &&
                    Peim.Inner->Base + Peim.Inner->Length <= DefaultVolumeBase + Volume->Length,
                Peim.InVolumeFile + ": the volume inside does not lie inside the volume");
      }
      Require(First >= Peim.File->Offset && First + Peim.Image.Bytes.size() <= Peim.File->Offset + Peim.File->Size,
              Peim.File->Label + ": its image does not lie inside the file");
    }
  } else {
    Require(!Peims.Error.Message.empty(), "PEIMs refused without a reason");
  }
  // The files but the pad files, wrapped into a new volume (which pads them anew), read
  // back as the same files in the same order.
  std::vector<ByteVector> Kept;
  std::vector<const ParsedFile *> KeptFiles;
  for (size_t I = 0; I < Files.size(); ++I) {
    if (Volume->Files[I].Type == FileTypePad) continue;
    Kept.push_back(Files[I]);
    // Wrapped as files on their own: State as the file carries it outside a volume.
    Kept.back()[FileStateOffset] = VolumeState(Kept.back()[FileStateOffset], Volume->EraseValue);
    KeptFiles.push_back(&Volume->Files[I]);
  }
  Result<ByteVector> Wrapped = WrapFiles(Kept, VolumeOptions{});
  if (!Wrapped) {
    Require(!Wrapped.Error.Message.empty(), "wrapping refused without a reason");
    return 0;
  }
  Result<ParsedVolume> Again = Foundation::WalkVolume(*Wrapped, DefaultVolumeBase);
  Require(bool(Again), "the files wrapped into a new volume do not read back: " + Again.Error.Message);
  size_t Next = 0;
  for (const ParsedFile &New : Again->Files) {
    if (New.Type == FileTypePad) continue;
    Require(Next < KeptFiles.size(), "the new volume holds more files");
    const ParsedFile &Old = *KeptFiles[Next++];
    Require(Old.Name == New.Name && Old.Type == New.Type && Old.Size == New.Size, Old.Label + " reads back otherwise");
  }
  Require(Next == KeptFiles.size(), "the new volume holds fewer files");
  return 0;
}
