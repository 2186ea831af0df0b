// Test-only module: configures group 6 pad 20 as a plain GPIO input, as StrapReader does a
// strap pad, and asks for its configuration and output locks. The locks go to the hub as
// sideband messages, so the bridge's state (hidden, busy, its response) decides whether
// they land. The entry returns SetPadConfig's status, which does not show a failed lock:
// the hub's lock registers do.
#include "PadConfig.h"

namespace {

constexpr PadId LockedPad = 0x01060014;  // group 6 pad 20

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) {
  PadConfigRecord Config = {};
  Config.Dword[0] = 0x2F1;                                  // mode 0, host-ownership bit set, TX disabled, RX enabled
  Config.Dword[1] = LockConfigRequest | LockOutputRequest;  // 0x7: both locks
  return SetPadConfig(LockedPad, &Config);
}
