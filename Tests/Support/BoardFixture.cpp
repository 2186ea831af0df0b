/*
 * Binds a simulated hub and store to the code under test for the life of one test, then reports
 * whatever they recorded as wrong. The constructor body runs once Hub and Store exist, and the
 * destructor detaches before they are destroyed, so the platform holds no dangling pointer. The
 * trace filters return copies in recorded order.
 */
#include "BoardFixture.h"

#include "Internal/DetectionCache.h"

void BoardTest::ResetCaches() {
  PchFamilyCache = FamilyCacheUndecided;
  PadGroupTableCache = TableCacheUndecided;
}

BoardTest::BoardTest() {
  ResetCaches();
  SimPlatform::Attach(&Hub, &Store);
}

BoardTest::~BoardTest() { SimPlatform::Detach(); }

void BoardTest::Rebind(SimPlatform::Options Settings) { SimPlatform::Attach(&Hub, &Store, Settings); }

std::vector<Board::Access> BoardTest::WindowAccesses() const {
  std::vector<Board::Access> Window;
  for (const Board::Access &Entry : Accesses()) {
    // The top address byte selects the window: 0xFDAE0174 masks to 0xFD000000 and is kept.
    if ((Entry.Address & 0xFF000000) == 0xFD000000) {
      Window.push_back(Entry);
    }
  }
  return Window;
}

std::vector<Board::StoreCall> BoardTest::StoreWrites() const {
  std::vector<Board::StoreCall> Writes;
  for (const Board::StoreCall &Call : StoreCalls()) {
    if (Call.Op == Board::StoreOp::Set8) Writes.push_back(Call);
  }
  return Writes;
}

Board::Access BoardTest::DeviceIdRead() const { return Board::Read16(Hub.DeviceConfigAddress(0) + 2, Hub.DeviceId); }

// ADD_FAILURE does not stop the test, so one run lists the problems of all three sources.
void BoardTest::TearDown() {
  for (const Board::Violation &Violation : Hub.Violations()) {
    ADD_FAILURE() << "hub: " << Describe(Violation);
  }
  for (const Board::Violation &Violation : Hub.StateViolations()) {
    ADD_FAILURE() << "hub at the end: " << Describe(Violation);
  }
  for (const std::string &Call : Store.Unexpected()) {
    ADD_FAILURE() << "store: " << Call;
  }
}

namespace Board {

std::ostream &operator<<(std::ostream &Out, const Access &Entry) { return Out << Describe(Entry); }

std::ostream &operator<<(std::ostream &Out, const StoreCall &Call) { return Out << Describe(Call); }

std::ostream &operator<<(std::ostream &Out, const Violation &Broken) { return Out << Describe(Broken); }

}  // namespace Board
