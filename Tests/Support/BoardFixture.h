// A fresh simulated board per test: hub model, configuration store, the library bound to
// both, and the detection caches back at their initial values.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "ConfigStore.h"
#include "HubModel.h"
#include "SimPlatform.h"

class BoardTest : public ::testing::Test {
 protected:
  BoardTest();
  ~BoardTest() override;

  // Puts the hub-detection caches back at their initial values.
  static void ResetCaches();

  // Rebinds with other platform options (missing services pointer and such).
  void Rebind(SimPlatform::Options Settings);

  const std::vector<Board::Access> &Accesses() const { return Hub.GetTrace().Entries(); }
  const std::vector<Board::StoreCall> &StoreCalls() const { return Store.Calls(); }

  // The store writes (Set8 calls) only.
  std::vector<Board::StoreCall> StoreWrites() const;

  // Accesses to the port window only.
  std::vector<Board::Access> WindowAccesses() const;

  // The device-identifier read at the default configuration base.
  Board::Access DeviceIdRead() const;

  void TearDown() override;  // fails the test on any access, call or end state the board did not expect

  Board::HubModel Hub;
  Board::ConfigStore Store;
};

// Readable failure messages: found by argument-dependent lookup.
namespace Board {
std::ostream &operator<<(std::ostream &Out, const Access &Entry);
std::ostream &operator<<(std::ostream &Out, const StoreCall &Call);
std::ostream &operator<<(std::ostream &Out, const Violation &Broken);
}  // namespace Board
