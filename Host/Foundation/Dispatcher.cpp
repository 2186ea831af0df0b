#include "Dispatcher.h"

#include "Dependency.h"

#include <algorithm>

namespace Foundation {

using FirmwareFiles::Guid;

FoundationRun DispatchInPasses(const std::vector<VolumePeim> &Peims, std::vector<Guid> Installed,
                               const std::function<bool(size_t Index, std::vector<Guid> &Installed)> &Run) {
  FoundationRun Result;
  std::vector<bool> Done(Peims.size(), false);
  // Captured by reference, so a PPI that Run adds already counts for later modules in the same
  // pass.
  auto IsInstalled = [&Installed](const Guid &Ppi) {
    return std::find(Installed.begin(), Installed.end(), Ppi) != Installed.end();
  };
  bool Progress = true;
  for (unsigned Pass = 1; Progress && !Result.Stopped; ++Pass) {
    Progress = false;
    for (size_t I = 0; I < Peims.size() && !Result.Stopped; ++I) {
      if (Done[I]) continue;
      if (Peims[I].Depex && !EvaluateDepex(*Peims[I].Depex, IsInstalled)) continue;
      // Recorded before Run, so a module that stops the run still counts as dispatched.
      Done[I] = true;
      Progress = true;
      Result.Dispatched.push_back(I);
      Result.PassOf.push_back(Pass);
      if (!Run(I, Installed)) Result.Stopped = true;
    }
  }
  for (size_t I = 0; I < Peims.size(); ++I) {
    if (!Done[I]) Result.Undispatched.push_back(I);
  }
  return Result;
}

}  // namespace Foundation
