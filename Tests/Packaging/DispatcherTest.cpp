// Dispatch in passes, as the PEI Foundation orders a volume's PEIMs.
#include <gtest/gtest.h>

#include "Dispatcher.h"

namespace {

using namespace FirmwareFiles;
using Foundation::DispatchInPasses;
using Foundation::FoundationRun;
using Foundation::VolumePeim;

constexpr Guid X = GuidFromText("00000000-0000-0000-0000-0000000000AA");
constexpr Guid Y = GuidFromText("00000000-0000-0000-0000-0000000000BB");

// Without a PPI the Depex stays unset, which stands for a module with no dependency expression.
VolumePeim Needing(std::optional<Guid> Ppi) {
  VolumePeim Peim;
  if (Ppi) Peim.Depex = ParseDepex(BuildPushDepex(*Ppi)).Value;
  return Peim;
}

// In pass 1 module 0 is passed over, 1 runs and installs X, and 2 runs because the store was there
// from the start. Pass 2 then finds 0 ready, giving the order 1, 2, 0. PassOf runs parallel to
// Dispatched, not to the module indices, so its last entry, 2, belongs to module 0.
TEST(Dispatcher, LaterPassesPickUpWhatAnEarlierModuleMadeTrue) {
  // 0 needs X, 1 has no expression and installs X, 2 needs the store, 3 needs Y, which
  // nobody installs.
  std::vector<VolumePeim> Peims = {Needing(X), Needing(std::nullopt), Needing(StorePpiGuid), Needing(Y)};
  FoundationRun Run = DispatchInPasses(Peims, {StorePpiGuid}, [](size_t Index, std::vector<Guid> &Installed) {
    if (Index == 1) Installed.push_back(X);
    return true;
  });
  EXPECT_EQ(Run.Dispatched, (std::vector<size_t>{1, 2, 0}));
  EXPECT_EQ(Run.PassOf, (std::vector<unsigned>{1, 1, 2}));
  EXPECT_EQ(Run.Undispatched, (std::vector<size_t>{3}));
  EXPECT_FALSE(Run.Stopped);
}

// The list of PPIs present at the start is empty here, and no callback could add to it.
TEST(Dispatcher, WithoutTheStoreNothingThatNeedsItRuns) {
  std::vector<VolumePeim> Peims = {Needing(StorePpiGuid), Needing(StorePpiGuid)};
  FoundationRun Run = DispatchInPasses(Peims, {}, [](size_t, std::vector<Guid> &) { return true; });
  EXPECT_TRUE(Run.Dispatched.empty());
  EXPECT_EQ(Run.Undispatched, (std::vector<size_t>{0, 1}));
}

// The callback's false for module 1 ends the run, yet 1 still counts as dispatched because it was
// started. Module 2 needs nothing and is left over only because of the stop.
TEST(Dispatcher, AFailedModuleStopsTheRun) {
  std::vector<VolumePeim> Peims = {Needing(std::nullopt), Needing(std::nullopt), Needing(std::nullopt)};
  FoundationRun Run = DispatchInPasses(Peims, {}, [](size_t Index, std::vector<Guid> &) { return Index != 1; });
  EXPECT_EQ(Run.Dispatched, (std::vector<size_t>{0, 1}));
  EXPECT_TRUE(Run.Stopped);
  EXPECT_EQ(Run.Undispatched, (std::vector<size_t>{2}));
}

}  // namespace
