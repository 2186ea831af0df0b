// Host binding of the library's platform primitives: physical accesses go to a board
// model, and the PEI services pointer leads to a native services table whose LocatePpi is
// the Foundation's (Foundation/Ppi.h) and whose configuration-store PPI is served by a
// ConfigStore. The library code above the
// primitives is the same as in the images.
#pragma once

#include "Access.h"
#include "ConfigStore.h"
#include "HubModel.h"
#include "ModuleGlobalStore.h"

namespace SimPlatform {

struct Options {
  bool NoServicesPointer = false;  // GetPeiServices gives NULL
  bool NullServicesTable = false;  // the pointer it gives holds NULL
  // A failing LocatePpi still fills in the interface, so that a caller which looks only
  // at the pointer and not at the status is caught calling through it.
  bool InterfaceOnFailedLocate = false;
  // The numbers the library calls the store with while attached (the host's
  // StoreTokenNumbers record), as a platform build would patch them into an image. The
  // store answers at its own Numbers; a test that changes these sets both.
  Board::TokenNumbers Tokens;
};

// Binds the primitives to Bus and Store until Detach, which puts the record's default
// numbers back. Accesses while detached abort. A hub
// model's busy-bit polls answered in advance are served here without a call per read.
void Attach(Board::Bus *Bus, Board::ConfigStore *Store, Options Settings = {});
void Attach(Board::HubModel *Hub, Board::ConfigStore *Store, Options Settings = {});
void Detach();

// Scoped binding for tests.
class Binding {
 public:
  Binding(Board::Bus &Bus, Board::ConfigStore &Store, Options Settings = {}) { Attach(&Bus, &Store, Settings); }
  Binding(Board::HubModel &Hub, Board::ConfigStore &Store, Options Settings = {}) { Attach(&Hub, &Store, Settings); }
  ~Binding() { Detach(); }
  Binding(const Binding &) = delete;
  Binding &operator=(const Binding &) = delete;
};

}  // namespace SimPlatform
