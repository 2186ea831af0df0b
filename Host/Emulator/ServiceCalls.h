// The Foundation's side of the machine: its blocks laid out in RAM, the calls into the
// services table's stubs served, and the stores a service makes on the module's behalf
// (Run::ServeStub, Run::PlatformStore32). The library's own header.
#pragma once

#include "DispatchRun.h"

namespace Emulator {

// Lays the Foundation's side out in RAM and points the IDT register where the services
// pointer lies below it.
bool BuildPlatform(Run &R);

}  // namespace Emulator
