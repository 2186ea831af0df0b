// The PPI database and the services a module reaches through the PEI services table: the
// board installs the configuration-store PPI before anything runs, and nothing else.
// LocatePpi and the store PPI's members are served from a ConfigStore, which records
// every call. The host binding calls LocatePpi natively; the emulator lays the services
// table out in guest memory (GuestServices) and traps the module's calls to ServeCall.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ConfigStore.h"
#include "Guid.h"

namespace Foundation {

// The PPI database: the PPIs installed, in the order they were. One list serves the
// dispatcher's dependency expressions and every LocatePpi of the run.
using PpiDatabase = std::vector<FirmwareFiles::Guid>;

// The PPIs installed before the first module.
PpiDatabase PpisInstalledAtStart();

// LocatePpi(Guid, Instance) against Installed (null: the PPIs installed at the start):
// EFI_SUCCESS for instance 0 of an installed PPI while the board's store is there,
// EFI_NOT_FOUND otherwise; the call is recorded in Store.
uint32_t LocatePpi(Board::ConfigStore &Store, const std::array<uint8_t, 16> &Guid, uint32_t Instance,
                   const PpiDatabase *Installed = nullptr);

// Where the machine keeps the Foundation's data in guest memory.
struct GuestLayout {
  uint32_t Stubs;            // StubCount one-byte stubs, in memory that executes and is never written
  uint32_t IdtBase;          // IdtBase - 4 holds the services pointer, as the IA32 PEI convention has it
  uint32_t ServicesPointer;  // the PeiServices argument: it points to the table
  uint32_t ServicesTable;
  uint32_t StorePpi;         // the interface LocatePpi hands out
  uint32_t StoreDescriptor;  // the descriptor LocatePpi hands out
  uint32_t StoreGuid;        // the descriptor's GUID
  uint32_t PointerBuffer;    // where GetPtr copies the buffer it returns
  uint32_t PointerBufferLimit;
};

// Stubs: index from GuestLayout::Stubs. A served stub is a `ret` whose result ServeCall
// prepares before it runs; the exit stub and the traps are a `hlt`, never executed.
constexpr uint32_t ExitStub = 0x00;
constexpr uint32_t StubCount = 0x80 + 64;  // the store PPI's trap stubs are the last

struct GuestBlock {
  uint32_t Address;
  std::vector<uint8_t> Bytes;
};

// The stubs, the services pointer and table, the store PPI, its descriptor and GUID.
std::vector<GuestBlock> GuestServices(const GuestLayout &Layout);

// The machine's side of one call that reached a stub, cdecl.
class GuestCall {
 public:
  // Argument N (from 0); false when it cannot be read, and the run has stopped.
  virtual bool Argument(unsigned N, uint32_t &Value) = 0;
  virtual bool Read(uint32_t Address, void *Buffer, size_t Size) = 0;
  virtual bool Write(uint32_t Address, const void *Buffer, size_t Size) = 0;
  // A store made on the module's behalf, under the rules its own stores meet; false when
  // it was refused, and the run has stopped.
  virtual bool Store32(uint32_t Address, uint32_t Value, const std::string &What) = 0;
  virtual void Return(uint32_t Eax) = 0;
  virtual void ReturnWide(uint64_t EdxEax) = 0;
  // Stops the run at the stub: the call asks what this board cannot give.
  virtual void Refuse(uint32_t Stub, std::string Message) = 0;

 protected:
  ~GuestCall() = default;
};

// The services of one dispatch, as the emulator's module reaches them.
class GuestServicesRun {
 public:
  // Installed: the run's PPI database (null: the PPIs installed at the start).
  GuestServicesRun(const GuestLayout &Layout, Board::ConfigStore &Store, const PpiDatabase *Installed = nullptr)
      : Layout_(Layout), Store_(Store), Installed_(Installed) {}

  // Serves the call at stub Stub; false when the stub serves nothing (a member this
  // board does not provide), and nothing was done.
  bool ServeCall(uint32_t Stub, GuestCall &Call);

 private:
  void ServeLocatePpi(GuestCall &Call);
  void ServeGetPtr(GuestCall &Call);

  GuestLayout Layout_;
  Board::ConfigStore &Store_;
  const PpiDatabase *Installed_;
  size_t PointerCopySize_ = 0;  // what the last GetPtr copied
};

// "PEI services InstallPpi (offset 0x18)": the member whose stub is Stub, for the fault
// of a call to one this board does not provide.
std::string StubMember(uint32_t Stub);

}  // namespace Foundation
