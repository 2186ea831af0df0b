// Test-only PEI module, dispatched after the modules under test: puts back the store PPI
// that the store wrapper replaced, so that the firmware goes on with its own. Never
// shipped.
#include "DebugConsole.h"
#include "StoreHandoff.h"

static void LogValue(const char *What, UINT32 Value) { ConsoleWriteValue("store-restorer", What, Value); }

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **Services) {
  void *Found = nullptr;
  EFI_STATUS Status = (*Services)->LocatePpi(Services, &StoreHandoffGuid, 0, nullptr, &Found);
  if (Status != EFI_SUCCESS) {
    LogValue("no handoff", Status);
    return Status;
  }
  const StoreHandoff *Handoff = static_cast<const StoreHandoff *>(Found);
  EFI_PEI_PPI_DESCRIPTOR *Current = nullptr;
  Status = (*Services)->LocatePpi(Services, &PcdPpiGuid, 0, &Current, &Found);
  if (Status != EFI_SUCCESS) {
    LogValue("no store", Status);
    return Status;
  }
  auto ReInstall = reinterpret_cast<EFI_PEI_REINSTALL_PPI>((*Services)->ReInstallPpi);
  Status = ReInstall(Services, Current, Handoff->OriginalDescriptor);
  LogValue("original store reinstalled", Status);
  Found = nullptr;
  (void)(*Services)->LocatePpi(Services, &PcdPpiGuid, 0, nullptr, &Found);
  LogValue("store now", static_cast<UINT32>(reinterpret_cast<UINTN>(Found)));
  LogValue("original was", static_cast<UINT32>(reinterpret_cast<UINTN>(Handoff->OriginalStore)));
  return Status;
}
