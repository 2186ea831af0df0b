// Coverage-guided fuzz target: the library and both modules' workers on a random board,
// called in a random order with random arguments. After every call it checks what the
// hardware and the callers may rely on, and aborts with the call's bus traffic when a
// check fails:
//   - physical accesses only to the registers the call may use (device identification,
//     the sideband bridge for lock messages, the shipped group table's registers of the
//     pad or group named), with the exact read-modify-write values where the call's
//     effect is fixed;
//   - nothing written on a failure path, and a lock message only in the form the bridge
//     needs, with a hidden bridge hidden again before the call returns;
//   - only the statuses the operation may give, out-values untouched on failure, and the
//     status the board calls for whenever the hub's answers are consistent;
//   - every store call at the number its meaning has in the library's record, which the
//     input sets (the images' defaults, or others as a platform build patches them), and
//     the board identifier stored only under its own number and only after it read 0;
//   - everything the hub model and the configuration store report themselves.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConfigStore.h"
#include "HubModel.h"
#include "Internal/DetectionCache.h"
#include "Invariants.h"
#include "PadArm.h"
#include "PadConfig.h"
#include "PlatformAccess.h"
#include "Scenario.h"
#include "ScenarioBoard.h"
#include "SimPlatform.h"
#include "StrapReader.h"

// The modules' entry points each only call their worker's Run function (the entry
// files cannot both link here: each defines _ModuleEntryPoint).

// Fails the run with Message, built only when Condition does not hold.
#define REQUIRE(Condition, Message)  \
  do {                               \
    if (!(Condition)) Fail(Message); \
  } while (false)

namespace {

using Board::Access;
using Board::Direction;
using Board::StoreCall;
using Board::StoreOp;
using Fuzz::CallSpec;
using Fuzz::Op;

// Gives the value in upper-case hexadecimal without leading zeros, so 0 becomes 0x0. The longest
// result is 0x and 16 digits plus the terminator, 19 characters, which fits the buffer.
std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// Masking off the low four bits accepts two blocks of 16 identifiers, 0xA1C0 to 0xA1CF and 0xA240
// to 0xA24F. The same test decides in Begin whether the group table applies.
bool IsServerId(uint16_t Id) { return (Id & 0xFFF0) == 0xA1C0 || (Id & 0xFFF0) == 0xA240; }
bool IsLowPowerId(uint16_t Id) {
  return Id == 0x9D40 || Id == 0x9D41 || Id == 0x9D42 || Id == 0x9D43 || Id == 0x9D46 || Id == 0x9D48;
}
// Family 3 is the fallback for any identifier in neither list, including the 0xFFFF that Begin
// uses when there is no configuration space.
uint32_t FamilyOf(uint16_t Id) { return IsServerId(Id) ? 1 : IsLowPowerId(Id) ? 2 : 3; }

// The pad-configuration request, field by field: the DW0 and DW1 bits a record changes
// and the values it gives them. The independent copy of the writer's field map
// (PadConfig.h, HubFields.h), written out as literal masks on purpose.
struct Update {
  // Bits to clear in the old register value; Value holds the bits to set afterwards. Apply keeps
  // Value inside Mask, but the host-ownership and GPE updates in DoSetPadConfig fill both by hand
  // and may set a bit that Mask does not name.
  uint32_t Mask = 0;
  uint32_t Value = 0;
  // Adds one field to the update. Condition is the record's raw field bits, so any non-zero field
  // requests a change, while a zero field leaves Mask alone and the register keeps its old bits.
  void Apply(bool Condition, uint32_t TargetMask, uint32_t TargetValue) {
    if (!Condition) return;
    Mask |= TargetMask;
    Value |= TargetValue & TargetMask;
  }
  // Clears before it sets, so a bit in both Mask and Value ends up set. With Mask 0x1C00 and Value
  // 0x400, an old value of 0x1801 becomes 0x401.
  uint32_t Over(uint32_t Old) const { return (Old & ~Mask) | Value; }
};

// The lowest bit of a record field only says that the field is to change; the bits above it carry
// the new value. C = 3 has mode bits 0011, which gives value 1 and so 0x400 under mask 0x1C00. C =
// 1 writes mode 0, and C = 0 leaves the mode as it was.
void RequestedUpdates(uint32_t C, uint32_t D, Update &Dw0, Update &Dw1) {
  Dw0.Apply(C & 0x0000000F, 0x00001C00, ((C >> 1) & 7) << 10);     // mode
  Dw0.Apply(C & 0x000001C0, 0x00000300, ((C >> 7) & 3) << 8);      // receive/transmit disable
  Dw0.Apply(C & 0x00000600, 0x00800000, ((C >> 10) & 1) << 23);    // receive inversion
  Dw0.Apply(C & 0x00001800, 0x00000001, (C >> 12) & 1);            // transmit state
  Dw0.Apply(C & 0x0003E000, 0x001E0000, ((C >> 14) & 0xF) << 17);  // interrupt routing
  Dw0.Apply(C & 0x001C0000, 0x06000000, ((C >> 19) & 3) << 25);    // receive event
  Dw0.Apply(C & 0x00E00000, 0xC0000000, ((C >> 22) & 3) << 30);    // pad reset
  Dw0.Apply(D & 0x00000018, 0x10000000, ((D >> 4) & 1) << 28);     // receive override
  Dw1.Apply(C & 0x3E000000, 0x00003C00, ((C >> 26) & 0xF) << 10);  // termination
  Dw1.Apply(C & 0xC0000000, 0x02000000, (C >> 31) << 25);          // tolerance
}

// The strap pads as the board wires them: PadId and identifier bit.
constexpr struct {
  uint32_t Pad;
  // Bit 3 belongs to no pad, so the sampled identifier can have at most bits 0, 1, 2, 4, 5 and 6
  // set, which is 0x77.
  uint32_t Bit;
} Straps[] = {{0x0106000C, 0}, {0x0106000D, 1}, {0x0106000E, 2}, {0x0106000F, 4}, {0x01060010, 5}, {0x0102000D, 6}};

constexpr uint32_t ArmRegister = 0xFDAE0174;  // group 3's NMI enable

// Addresses of a pad's registers in the shipped table (group and pad in range). Taken
// from the firmware's own table: GroupRowsTest holds the table to literal addresses.
struct PadRegisters {
  // OwnerShift is the position of the pad's four-bit slot in its ownership dword. Bit is the pad's
  // position in the registers that hold one bit per pad: both locks, host ownership and GPE
  // enable.
  uint32_t Ownership, OwnerShift, ConfigLock, OutputLock, Dw0, Dw1, HostOwnership, GpeEnable, Bit;
};

// Works out the addresses from the row's offsets: eight pads share an ownership dword, 32 share a
// dword of the one-bit registers, and each pad has eight bytes of configuration. Pad 13 has its
// owner in the second ownership dword at shift 20, its DW0 at base + 104, its DW1 at base + 108,
// and bit 13 elsewhere. Group is not range-checked here, so callers test InTable first or use
// known pads.
PadRegisters RegistersOf(uint32_t Group, uint32_t N) {
  const PadGroupRecord &Row = PadGroupTable[Group];
  auto At = [&](uint32_t Offset) { return PortWindowAddress(Row.Port, Offset); };
  return {At(Row.PadOwnershipReg + 4 * (N / 8)),
          4 * (N % 8),
          At(Row.ConfigLockReg + 4 * (N / 32)),
          At(Row.OutputLockReg + 4 * (N / 32)),
          At(Row.PadConfigBase + 8 * N),
          At(Row.PadConfigBase + 8 * N + 4),
          At(Row.HostOwnershipReg + 4 * (N / 32)),
          At(Row.GpeEnableReg + 4 * (N / 32)),
          N % 32};
}

// The group is tested first so that the pad count is never looked up with a group number past the
// end of the table.
bool InTable(uint32_t Group, uint32_t N) { return Group < PadGroupCount && N < PadGroupTable[Group].PadCount; }

// The position in the array is the kind number, so the order must stay as it is: 4 is the
// configuration lock and 5 the output lock, as DoLockPadRegister also assumes. A kind of 6 or more
// gives NoRegister.
uint32_t KindOffset(const PadGroupRecord &Row, uint32_t Kind) {
  const uint32_t Offsets[] = {Row.HostOwnershipReg, Row.GpeEnableReg,  Row.SmiEnableReg,
                              Row.NmiEnableReg,     Row.ConfigLockReg, Row.OutputLockReg};
  return Kind < 6 ? Offsets[Kind] : NoRegister;
}

// One lock message as the trace shows it.
struct Conversation {
  // Stays false when the first wait gave up, in which case the address and data fields mean
  // nothing and no message content is checked.
  bool Sent = false;
  uint32_t AddressWord = 0, ExtAddress = 0, Data = 0;
  bool ResponseSet = false;  // the out-value was written
  uint8_t Response = 0;
  // The device error stands unless the message completes with response 0, so both ways of timing
  // out need no assignment of their own.
  EFI_STATUS Status = EFI_DEVICE_ERROR;
};

// Holds one simulated board and plays one scenario on it. Each call is predicted from the model's
// state and then compared with the recorded traffic. The members are shared by all steps, so Begin
// must come before the call, Collect before the traffic checks, and Finish last.
class Run {
 public:
  // Only a reference to the scenario is kept, so the scenario must outlive this object.
  explicit Run(const Fuzz::Scenario &S) : S_(S) {}
  // The simulated platform was given pointers to Hub_ and Store_. The destructor body runs before
  // the members are destroyed, so the platform is detached while both still exist.
  ~Run() { SimPlatform::Detach(); }
  void Execute();

 private:
  // Board set-up.
  void BuildBoard();
  uint32_t ResolveOracle(uint32_t Segment) const;
  uint32_t SegmentArgument(uint32_t Raw) const;

  // Per call.
  void Begin(const CallSpec &Call);
  void Collect();
  void Finish();
  [[noreturn]] void Fail(const std::string &What) const;
  // Gives the register's value at this moment: the old value before a library call, the new one
  // after it. Checks of calls that may change a register therefore take their copy beforehand,
  // while read-only calls can be compared afterwards.
  uint32_t Reg(uint32_t Address) const { return Hub_.Register(Address); }

  void CheckStatus(EFI_STATUS Status, std::initializer_list<EFI_STATUS> Allowed) const;
  void CheckExpectedStatus(EFI_STATUS Status, EFI_STATUS Expected) const;
  void CheckWindow(const std::vector<Access> &Expected) const;
  void CheckNoWrites() const;
  void CheckNoWindowWrites() const;
  void CheckNoBridge() const;
  void CheckHubUntouched() const;
  void CheckStore(bool MayRead8, bool MayWrite8) const;
  // The top byte of a pad identifier must equal the family number. Family 3 accepts no pad at all.
  // The answer depends on F_, so for expected results it counts only while Known_ holds.
  bool Valid(uint32_t Pad) const { return (F_ == 1 && (Pad >> 24) == 1) || (F_ == 2 && (Pad >> 24) == 2); }
  Conversation Parse(size_t &Pos) const;
  void CheckLockMessage(size_t &Pos, uint32_t Port, uint32_t Offset, uint32_t Data, Conversation &Out) const;

  void DoQueries(const CallSpec &Call);
  void DoReadGroupRegister(const CallSpec &Call);
  void DoSidebandLockWrite(const CallSpec &Call);
  void DoLockPadRegister(const CallSpec &Call);
  void DoSetPadConfig(const CallSpec &Call);
  void DoArm(const CallSpec &Call, bool Entry);
  void DoStraps(bool Entry);
  void DoPlatform(const CallSpec &Call);

  const Fuzz::Scenario &S_;
  Board::HubModel Hub_;
  Board::ConfigStore Store_;
  Fuzz::BoardFacts Facts_;
  Board::TokenNumbers Numbers_;  // the store token numbers the input set the record to
  bool StoreReachable_ = false;
  bool TableServed_ = false;
  uint32_t Length_ = 0;
  size_t BufferEntries_ = 0;

  size_t Index_ = 0;
  // Null until the first Begin, which lets Fail tell a failure during board set-up from one in a
  // call.
  const CallSpec *Call_ = nullptr;
  std::vector<std::string> History_;
  // The hub's and the store's problem lists grow over the whole run. The sizes taken at the start
  // of a call tell Finish which entries are new.
  size_t ViolationsBefore_ = 0, UnexpectedBefore_ = 0;
  bool HiddenBefore_ = false;
  bool Known_ = false;  // the hub's answers during this call are fixed: F_ and T_ hold
  uint32_t F_ = 3;
  bool T_ = false;
  // Trace_ is the complete traffic of the call. Window_ and Bridge_ are the parts of it that
  // Collect sorts out, each in its original order; device-identifier reads are only counted.
  std::vector<Access> Trace_, Window_, Bridge_;
  uint64_t DeviceIdReads_ = 0;
};

// --- The board --------------------------------------------------------------------------

void Run::BuildBoard() {
  Facts_ = Fuzz::BuildBoard(S_.Board, Hub_, Store_);
  Numbers_ = {S_.Board.BoardIdToken, S_.Board.PcieBaseToken, S_.Board.SegmentTableToken};
  StoreReachable_ = Facts_.StoreReachable;
  TableServed_ = Facts_.TableServed;
  Length_ = Facts_.Length;
  BufferEntries_ = Facts_.BufferEntries;
  // The library's two caches are globals that outlive a Run. Without this reset, a detection made
  // for the previous input would carry over and a failing input might not fail again on its own.
  PchFamilyCache = FamilyCacheUndecided;
  PadGroupTableCache = TableCacheUndecided;
  SimPlatform::Attach(&Hub_, &Store_, Facts_.Platform);
}

uint32_t Run::ResolveOracle(uint32_t Segment) const { return Fuzz::ResolveSegment(Facts_, Store_, Segment); }

uint32_t Run::SegmentArgument(uint32_t Raw) const { return Fuzz::SegmentArgument(Facts_, Raw); }

// --- Per call ---------------------------------------------------------------------------

void Run::Begin(const CallSpec &Call) {
  Call_ = &Call;
  History_.push_back(Fuzz::Describe(Call));
  // Without the flag, what an earlier call detected stays cached and governs this one, even if the
  // board would now answer differently. The caches must be cleared before F_ and T_ are predicted
  // below.
  if (Call.Flags & Fuzz::ResetCachesFirst) {
    PchFamilyCache = FamilyCacheUndecided;
    PadGroupTableCache = TableCacheUndecided;
  }
  Hub_.ClearTrace();
  Store_.ClearCalls();
  ViolationsBefore_ = Hub_.Violations().size();
  UnexpectedBefore_ = Store_.Unexpected().size();
  HiddenBefore_ = Hub_.Sideband.Hidden;
  // With no scripted answers left, every device-identifier read of this call gives the
  // same value, and the detections follow from it and the caches.
  Known_ = Hub_.DeviceIdScript.empty();
  // With no configuration space the identifier reads as 0xFFFF, which leads to family 3 and no
  // group table.
  uint16_t Seen = Hub_.EcamBase != 0 ? Hub_.DeviceId : 0xFFFF;
  // A family already cached wins over the identifier, so a hub that answered differently earlier
  // in the run keeps the family it was given then.
  F_ = PchFamilyCache != FamilyCacheUndecided ? PchFamilyCache : FamilyOf(Seen);
  // Only a positive table answer in the cache is final. Any other cache value leaves the decision
  // to the identifier, so the table can still apply after an earlier call found none.
  T_ = PadGroupTableCache == TableCacheApplies || IsServerId(Seen);
}

// Sorts the call's traffic into the lists the checks use and fails on any access that belongs to
// none. It must run after the library call, since the lists otherwise still describe the previous
// one.
void Run::Collect() {
  Trace_ = Hub_.GetTrace().Entries();
  Window_.clear();
  Bridge_.clear();
  DeviceIdReads_ = 0;
  uint32_t DeviceId = Hub_.DeviceIdAddress();
  // The bridge takes the 4 KiB from this address. The test below subtracts it from the access
  // address in unsigned arithmetic, so an address below the base wraps to a large number and a
  // single comparison covers both ends.
  uint32_t BridgeBase = Hub_.DeviceConfigAddress(1);
  for (const Access &Entry : Trace_) {
    // Only 16-bit reads count as device identification. A write or another width at this address
    // goes on to the tests below.
    if (Hub_.EcamBase != 0 && Entry.Address == DeviceId && Entry.Width == 2 && Entry.Dir == Direction::Read) {
      DeviceIdReads_ += Entry.Repeat;
    } else if (Hub_.EcamBase != 0 && Entry.Address - BridgeBase < 0x1000) {
      Bridge_.push_back(Entry);
    } else if ((Entry.Address & 0xFF000000) == PortWindowBase) {
      // Equal accesses in a row are held as one entry with a repeat count. They are spread out
      // here so that CheckWindow can compare access by access; Bridge_ keeps the counts because
      // the wait in Parse adds them up.
      for (uint64_t I = 0; I < Entry.Repeat; ++I) Window_.push_back(Board::Repeated(Entry, 1));
    } else {
      Fail("access outside device identification, the bridge and the port window: " + Board::Describe(Entry));
    }
  }
}

// Closes every call, whatever the operation. It reports the first problem that the hub or the
// store noted since Begin, then any rule that the hub's present state breaks, and last a bridge
// whose visibility differs from what the call found.
void Run::Finish() {
  const std::vector<Board::Violation> &Violations = Hub_.Violations();
  if (Violations.size() > ViolationsBefore_) Fail("hub: " + Describe(Violations[ViolationsBefore_]));
  for (const Board::Violation &Problem : Hub_.StateViolations()) Fail("hub after the call: " + Describe(Problem));
  const std::vector<std::string> &Unexpected = Store_.Unexpected();
  if (Unexpected.size() > UnexpectedBefore_) Fail("store: " + Unexpected[UnexpectedBefore_]);
  REQUIRE(Hub_.Sideband.Hidden == HiddenBefore_, HiddenBefore_ ? "the bridge was found hidden and left visible"
                                                               : "the bridge was found visible and left hidden");
}

// Prints all that is needed to follow the failure and does not return. The board, bridge and cache
// values are those at the moment of failure, after the library has run, whereas F_, T_ and Known_
// are the predictions made before the call.
void Run::Fail(const std::string &What) const {
  std::fprintf(stderr, "\n==== invariant broken in call %zu: %s\n     %s\n", Index_,
               Call_ != nullptr ? Fuzz::Describe(*Call_).c_str() : "(board set-up)", What.c_str());
  std::fprintf(stderr,
               "board: device id 0x%04X (%zu scripted left), configuration base 0x%08X, store %s,"
               " bridge %s, busy before %s after %s, response %u\n",
               Hub_.DeviceId, Hub_.DeviceIdScript.size(), Hub_.EcamBase, StoreReachable_ ? "reachable" : "absent",
               Hub_.Sideband.Hidden ? "hidden" : "visible", Hex(Hub_.Sideband.BusyReadsBeforeMessage).c_str(),
               Hex(Hub_.Sideband.BusyReadsAfterMessage).c_str(), Hub_.Sideband.Response);
  std::fprintf(stderr, "store token numbers: board id %s, PCIe base %s, segment table %s\n",
               Hex(Numbers_.BoardId).c_str(), Hex(Numbers_.PcieBase).c_str(), Hex(Numbers_.SegmentTable).c_str());
  std::fprintf(stderr, "detection at the call: %s, family %u, table %s; caches now %u, %u\n",
               Known_ ? "fixed" : "scripted", F_, T_ ? "yes" : "no", PchFamilyCache, PadGroupTableCache);
  std::fprintf(stderr, "calls so far:\n");
  for (size_t I = 0; I < History_.size(); ++I) std::fprintf(stderr, "  %2zu %s\n", I, History_[I].c_str());
  std::fprintf(stderr, "bus traffic of the call:\n");
  for (const Access &Entry : Hub_.GetTrace().Entries()) std::fprintf(stderr, "  %s\n", Board::Describe(Entry).c_str());
  std::fprintf(stderr, "store calls of the call:\n");
  for (const StoreCall &Call : Store_.Calls()) std::fprintf(stderr, "  %s\n", Board::Describe(Call).c_str());
  // The fuzzing engine treats an abort as a crash and keeps the input that led to it, so the
  // failure can be replayed.
  std::abort();
}

// Holds even when the hub's answers are scripted, because it asks only whether the operation may
// give this status at all, not whether this board calls for it.
void Run::CheckStatus(EFI_STATUS Status, std::initializer_list<EFI_STATUS> Allowed) const {
  for (EFI_STATUS A : Allowed) {
    if (Status == A) return;
  }
  Fail("status " + Hex(Status) + " is not one this operation gives");
}

void Run::CheckExpectedStatus(EFI_STATUS Status, EFI_STATUS Expected) const {
  // While scripted identifier answers are left, the family can change in the middle of a call. F_
  // and T_ then predict nothing, and the exact status is left unchecked.
  if (Known_) REQUIRE(Status == Expected, "status " + Hex(Status) + ", the board calls for " + Hex(Expected));
}

// Compares the whole sequence, so an extra, missing or reordered access fails just as a wrong
// value does. An empty list demands that the call did not touch the port window.
void Run::CheckWindow(const std::vector<Access> &Expected) const {
  if (Window_ == Expected) return;
  std::string Text = "port-window traffic differs; expected:";
  for (const Access &Entry : Expected) Text += "\n       " + Board::Describe(Entry);
  Fail(Text);
}

// Covers the whole trace including the bridge, so it cannot be used for an operation that sends
// lock messages; CheckNoWindowWrites is the check for those.
void Run::CheckNoWrites() const {
  for (const Access &Entry : Trace_) {
    REQUIRE(Entry.Dir == Direction::Read, "write on a path that writes nothing: " + Board::Describe(Entry));
  }
}

void Run::CheckNoWindowWrites() const {
  for (const Access &Entry : Window_) {
    REQUIRE(Entry.Dir == Direction::Read,
            "port-window write by an operation that only reads there: " + Board::Describe(Entry));
  }
}

void Run::CheckNoBridge() const {
  REQUIRE(Bridge_.empty(), "sideband bridge touched by an operation that sends no message: " +
                               (Bridge_.empty() ? std::string() : Board::Describe(Bridge_.front())));
}

void Run::CheckHubUntouched() const {
  REQUIRE(Trace_.empty(), "hub accessed by an operation that needs no hardware: " +
                              (Trace_.empty() ? std::string() : Board::Describe(Trace_.front())));
}

// Every operation may locate the store, fetch the segment table and read the base token;
// reading and writing the board identifier are for the strap sampler (and the bare
// accessors), and the identifier is written only after a read that gave 0. Each call is
// at the number the input gave its meaning, whatever the other numbers are (two meanings
// may share one).
void Run::CheckStore(bool MayRead8, bool MayWrite8) const {
  // Points at the latest identifier read. A write is judged by that one alone: reads giving 0 and
  // then 5, followed by a write, fail although 0 was seen before.
  const StoreCall *LastGet8 = nullptr;
  for (const StoreCall &Call : Store_.Calls()) {
    switch (Call.Op) {
      case StoreOp::LocatePpi: break;
      case StoreOp::GetPtr: REQUIRE(Call.Token == Numbers_.SegmentTable, "GetPtr of token " + Hex(Call.Token)); break;
      case StoreOp::Get64: REQUIRE(Call.Token == Numbers_.PcieBase, "Get64 of token " + Hex(Call.Token)); break;
      case StoreOp::Get8:
        REQUIRE(MayRead8 && Call.Token == Numbers_.BoardId, "Get8 of token " + Hex(Call.Token) + " by this operation");
        LastGet8 = &Call;
        break;
      case StoreOp::Set8:
        REQUIRE(MayWrite8 && Call.Token == Numbers_.BoardId, "Set8 of token " + Hex(Call.Token) + " by this operation");
        REQUIRE(LastGet8 != nullptr && LastGet8->Value == 0, "board identifier written without first reading 0");
        break;
    }
  }
}

// One lock message in the bridge's traffic from Bridge_[Pos]: visibility check, wait,
// address words, command, routing, data, start bit, wait, re-hiding, each one access.
Conversation Run::Parse(size_t &Pos) const {
  uint32_t Base = Hub_.DeviceConfigAddress(1);
  // Takes the next bridge access and moves Pos past it. The repeat count must be 1, so a doubled
  // read fails here even though the trace shows it as a single entry.
  auto Next = [&](Direction Dir, uint8_t Width, uint32_t Offset, const char *What) -> const Access & {
    REQUIRE(Pos < Bridge_.size(), std::string("lock message ends before ") + What);
    const Access &Entry = Bridge_[Pos++];
    REQUIRE(Entry.Dir == Dir && Entry.Width == Width && Entry.Address == Base + Offset && Entry.Repeat == 1,
            std::string("lock message: ") + What + " expected, found " + Board::Describe(Entry));
    return Entry;
  };
  auto Write = [&](uint8_t Width, uint32_t Offset, uint32_t Value, const char *What) {
    const Access &Entry = Next(Direction::Write, Width, Offset, What);
    REQUIRE(Entry.Value == Value,
            std::string("lock message: ") + What + " should be " + Hex(Value) + ", is " + Board::Describe(Entry));
  };
  // Busy reads of the status word, then whether the wait gave up.
  auto Wait = [&]() -> bool {
    // Counts only reads with the busy bit set and leaves the first idle read for the caller. If
    // the bridge is idle at once, Busy is 0 and the caller's Next takes that read. At exactly the
    // poll limit the wait has given up, and the caller expects no idle read.
    uint64_t Busy = 0;
    while (Pos < Bridge_.size() && Bridge_[Pos].Dir == Direction::Read && Bridge_[Pos].Width == 2 &&
           Bridge_[Pos].Address == Base + 0xD8 && (Bridge_[Pos].Value & 1) != 0) {
      Busy += Bridge_[Pos++].Repeat;
    }
    REQUIRE(Busy <= Fuzz::SidebandPollLimit, "lock message: " + std::to_string(Busy) + " status reads in one wait");
    return Busy == Fuzz::SidebandPollLimit;
  };

  Conversation Result;
  // A vendor identifier of 0xFFFF means that the bridge is hidden. Only then must the message show
  // it first and hide it again at the end; for a visible bridge either write would be out of place
  // and fail.
  bool Hidden = Next(Direction::Read, 2, 0x00, "the vendor-identifier read").Value == 0xFFFF;
  if (Hidden) Write(1, 0xE1, 0, "showing the hidden bridge");
  // If the bridge never becomes idle, no message is written: Sent stays false, the response
  // out-value is untouched and the status is a device error. The re-hiding below is still
  // required.
  if (!Wait()) {
    Next(Direction::Read, 2, 0xD8, "the status read that finds the bridge idle");
    Result.Sent = true;
    Result.ResponseSet = true;
    // This is the expected response if the second wait gives up. It is replaced only once a read
    // shows the message done.
    Result.Response = SidebandResponsePending;
    Result.AddressWord = Next(Direction::Write, 4, 0xD0, "the address word").Value;
    Result.ExtAddress = Next(Direction::Write, 4, 0xDC, "the extended address").Value;
    uint32_t Before = Next(Direction::Read, 2, 0xD8, "the status read before the command").Value;
    // The command keeps the low seven bits of the status just read and replaces the rest: a status
    // of 0x0006 must give 0x1306.
    Write(2, 0xD8, (Before & 0x7F) | 0x1300, "the command");
    Write(2, 0xDA, 0xF000, "the routing word");
    Result.Data = Next(Direction::Write, 4, 0xD4, "the data").Value;
    // The start bit is added to a fresh read of the word, not to the command value written
    // earlier, so both the read and the write based on it are required.
    uint32_t BeforeStart = Next(Direction::Read, 2, 0xD8, "the status read before the start bit").Value;
    Write(2, 0xD8, BeforeStart | 1, "the start bit");
    if (!Wait()) {
      uint32_t Done = Next(Direction::Read, 2, 0xD8, "the status read that finds the message done").Value;
      // Bits 1 and 2 of the final status word are the response, and only 0 counts as success. A
      // word of 0x1304 gives response 2 and therefore a device error.
      Result.Response = static_cast<uint8_t>((Done >> 1) & 3);
      Result.Status = Result.Response == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    }
  }
  // Reached on all three outcomes: bridge never idle, message never finished, and message done.
  if (Hidden) Write(1, 0xE1, 1, "hiding the bridge again");
  return Result;
}

// Parses one message and compares its target and data with what the caller expects. The address
// word has the port in its top byte and the offset in the low 16 bits, so port 0xAE with offset
// 0x80 is 0xAE000080. A message that was never sent passes with its status still a device error,
// which the caller compares.
void Run::CheckLockMessage(size_t &Pos, uint32_t Port, uint32_t Offset, uint32_t Data, Conversation &Out) const {
  Out = Parse(Pos);
  if (!Out.Sent) return;
  REQUIRE(Out.AddressWord == (Port << 24 | (Offset & 0xFFFF)) && Out.ExtAddress == 0 && Out.Data == Data,
          "lock message to " + Hex(Out.AddressWord) + ":" + Hex(Out.ExtAddress) + " with " + Hex(Out.Data) +
              ", should be port " + Hex(Port) + " offset " + Hex(Offset) + " data " + Hex(Data));
}

// --- Operations -------------------------------------------------------------------------

// Detection and the read-only pad queries.
void Run::DoQueries(const CallSpec &Call) {
  uint32_t Pad = Fuzz::PadOf(Call);
  uint32_t Group = (Pad >> 16) & 0xFF, N = Pad & 0xFFFF;
  // Seeds the out-values, so that a call which fails but writes its result anyway is noticed.
  uint32_t Sentinel = Call.D;
  switch (Call.Operation) {
    case Op::GetPchFamily: {
      uint32_t Family = GetPchFamily();
      REQUIRE(Family >= 1 && Family <= 3, "family " + Hex(Family));
      if (Known_) REQUIRE(Family == F_, "family " + Hex(Family) + ", the board calls for " + Hex(F_));
      Collect();
      // Detection may read the device identifier but must leave the port window alone; the other
      // detection queries below are held to the same.
      CheckWindow({});
      break;
    }
    case Op::GetPadGroupTable: {
      UINT32 Count = Sentinel;
      const PadGroupRecord *Table = GetPadGroupTable(&Count);
      // Unlike the pad queries, this call writes its out-value in both cases: a missing table must
      // give a count of 0, not an untouched one.
      REQUIRE((Table == PadGroupTable && Count == 13) || (Table == nullptr && Count == 0),
              "table " + Hex(reinterpret_cast<uintptr_t>(Table)) + " with count " + Hex(Count));
      if (Known_) REQUIRE((Table != nullptr) == T_, "table given against the board's identifier");
      Collect();
      CheckWindow({});
      break;
    }
    case Op::IsPadIdValid: {
      BOOLEAN Result = IsPadIdValid(Pad);
      REQUIRE(Result <= 1, "BOOLEAN " + Hex(Result));
      if (Known_) REQUIRE(Result == Valid(Pad), "validity of " + Hex(Pad) + " against the family");
      Collect();
      CheckWindow({});
      break;
    }
    case Op::IsServerFamily: {
      BOOLEAN Result = IsServerFamily();
      if (Known_) REQUIRE(Result == (F_ == 1), "server family against the board's identifier");
      Collect();
      CheckWindow({});
      break;
    }
    case Op::GetPadOwnership: {
      UINT32 Owner = Sentinel;
      EFI_STATUS Status = GetPadOwnership(Pad, &Owner);
      Collect();
      CheckStatus(Status, {EFI_SUCCESS, EFI_INVALID_PARAMETER});
      // A hub without a table and a pad outside the table give the same status. The identifier's
      // top byte plays no part here, whereas GetPadInputState checks it against the family first.
      CheckExpectedStatus(Status, T_ && InTable(Group, N) ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
      if (Status != EFI_SUCCESS) {
        REQUIRE(Owner == Sentinel, "owner out-value changed on failure");
        CheckWindow({});
        break;
      }
      REQUIRE(InTable(Group, N), "ownership of a pad outside the table");
      PadRegisters R = RegistersOf(Group, N);
      CheckWindow({Board::Read32(R.Ownership, Reg(R.Ownership))});
      REQUIRE(Owner == ((Reg(R.Ownership) >> R.OwnerShift) & 3), "owner " + Hex(Owner));
      break;
    }
    case Op::IsPadConfigLocked: {
      // Only in range, as its contract asks.
      Group = Call.B % PadGroupCount;
      N = Call.C % PadGroupTable[Group].PadCount;
      BOOLEAN Locked = IsPadConfigLocked(Group, N);
      Collect();
      PadRegisters R = RegistersOf(Group, N);
      // Without a table there is no lock register to read, and the pad must then be reported as
      // locked. Reporting it unlocked would suggest that it may be configured.
      if (Window_.empty()) {
        REQUIRE(Locked == TRUE, "no lock register read, yet reported unlocked");
        if (Known_) REQUIRE(!T_, "no lock register read on a hub with a table");
      } else {
        CheckWindow({Board::Read32(R.ConfigLock, Reg(R.ConfigLock))});  // dword 0: no group has 32 pads
        REQUIRE(Locked == ((Reg(R.ConfigLock) >> R.Bit) & 1), "lock state " + Hex(Locked));
      }
      break;
    }
    case Op::GetPadInputState: {
      UINT32 State = Sentinel;
      EFI_STATUS Status = GetPadInputState(Pad, &State);
      Collect();
      CheckStatus(Status, {EFI_SUCCESS, EFI_UNSUPPORTED, EFI_INVALID_PARAMETER});
      bool Owned =
          InTable(Group, N) && ((Reg(RegistersOf(Group, N).Ownership) >> RegistersOf(Group, N).OwnerShift) & 3);
      // The order of the tests matters: family, then table and range, then owner. Both a wrong
      // family and a foreign owner give EFI_UNSUPPORTED, so the traffic has to tell them apart:
      // only the owner case has read the ownership register.
      CheckExpectedStatus(Status, !Valid(Pad)                 ? EFI_UNSUPPORTED
                                  : !T_ || !InTable(Group, N) ? EFI_INVALID_PARAMETER
                                  : Owned                     ? EFI_UNSUPPORTED
                                                              : EFI_SUCCESS);
      if (Status != EFI_SUCCESS) {
        REQUIRE(State == Sentinel, "state out-value changed on failure");
        if (!Window_.empty()) {
          PadRegisters R = RegistersOf(Group, N);
          CheckWindow({Board::Read32(R.Ownership, Reg(R.Ownership))});
          REQUIRE(Owned && Status == EFI_UNSUPPORTED, "ownership read, then a failure other than another owner");
        }
        break;
      }
      REQUIRE(InTable(Group, N) && !Owned, "input state of a pad outside the table or owned by another agent");
      PadRegisters R = RegistersOf(Group, N);
      CheckWindow({Board::Read32(R.Ownership, Reg(R.Ownership)), Board::Read32(R.Dw0, Reg(R.Dw0))});
      // The state is bit 1 of DW0 left in place, so a high input is reported as 2, not 1.
      REQUIRE(State == (Reg(R.Dw0) & 2), "state " + Hex(State));
      break;
    }
    default: break;
  }
  CheckNoWrites();
  CheckNoBridge();
  CheckStore(false, false);
}

void Run::DoReadGroupRegister(const CallSpec &Call) {
  // Without RawArgs the arguments are kept close to the valid range so that both outcomes come up
  // often: kinds 0 to 7, of which 6 and 7 do not exist, groups 0 to 14, of which 13 and 14 are
  // past the end, and dword indexes 0 to 2. The upper bits of the group argument stay random,
  // because only its low byte may select the row.
  bool Raw = Call.Flags & Fuzz::RawArgs;
  uint32_t Kind = Raw ? Call.A : Call.A % 8;
  uint32_t Group = Raw ? Call.B : Call.B % 15 | (Call.B & 0xFFFFFF00);
  uint32_t Index = Raw ? Call.C : Call.C % 3;
  UINT32 Value = Call.D;
  EFI_STATUS Status = ReadGroupRegister(Kind, Group, Index, &Value);
  Collect();
  CheckStatus(Status, {EFI_SUCCESS, EFI_INVALID_PARAMETER});
  uint32_t Row = Group & 0xFF;
  uint32_t Offset = Row < PadGroupCount ? KindOffset(PadGroupTable[Row], Kind) : NoRegister;
  // The highest dword index follows from the pad count. A group of 24 pads has (24 - 1) / 32 = 0,
  // so only index 0 fits and 1 or 2 must be refused.
  bool Fits = Row < PadGroupCount && Offset != NoRegister && Index <= (PadGroupTable[Row].PadCount - 1) / 32;
  CheckExpectedStatus(Status, Kind <= 5 && T_ && Fits ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
  if (Status != EFI_SUCCESS) {
    REQUIRE(Value == Call.D, "value out-value changed on failure");
    CheckWindow({});
  } else {
    REQUIRE(Fits && Kind <= 5, "register read that the group does not have");
    uint32_t Address = PortWindowAddress(PadGroupTable[Row].Port, Offset + 4 * Index);
    CheckWindow({Board::Read32(Address, Reg(Address))});
    REQUIRE(Value == Reg(Address), "value " + Hex(Value));
  }
  CheckNoWrites();
  CheckNoBridge();
  CheckStore(false, false);
}

// A lock-register dword of the table, with data that keeps its set bits: the messages the
// system sends.
void Run::DoSidebandLockWrite(const CallSpec &Call) {
  std::vector<const Board::WindowRegister *> Locks;
  for (const Board::WindowRegister &R : Board::WindowRegisters()) {
    if (R.Kind == GroupRegister::ConfigLock || R.Kind == GroupRegister::OutputLock) Locks.push_back(&R);
  }
  const Board::WindowRegister &Target = *Locks[Call.A % Locks.size()];
  // A port-window address carries the port in bits 16 to 23 and the register offset in the low 16
  // bits, so 0xFDAE0174 is port 0xAE, offset 0x174.
  uint8_t Port = static_cast<uint8_t>(Target.Address >> 16);
  uint32_t Offset = Target.Address & 0xFFFF;
  // Taken before the call, since the message itself may change the register. The OR adds random
  // lock bits and never drops one that is already set.
  uint32_t Data = Reg(Target.Address) | Call.C;
  UINT8 Response = static_cast<UINT8>(Call.D);
  EFI_STATUS Status = SidebandLockWrite(Port, Offset, Data, &Response);
  Collect();
  CheckStatus(Status, {EFI_SUCCESS, EFI_DEVICE_ERROR});
  REQUIRE(Window_.empty() && DeviceIdReads_ == 0, "a lock message touches only the bridge");
  if (Hub_.EcamBase == 0) {
    REQUIRE(Status == EFI_DEVICE_ERROR && Bridge_.empty() && Response == static_cast<UINT8>(Call.D),
            "without configuration space: a device error and nothing touched");
  } else {
    size_t Pos = 0;
    Conversation Message;
    CheckLockMessage(Pos, Port, Offset, Data, Message);
    REQUIRE(Pos == Bridge_.size(), "bridge traffic after the lock message");
    REQUIRE(Status == Message.Status,
            "status " + Hex(Status) + ", the bridge's answer calls for " + Hex(Message.Status));
    // The response is written only once a message has been sent. If the first wait gave up, the
    // value passed in must still be there.
    REQUIRE(Response == (Message.ResponseSet ? Message.Response : static_cast<UINT8>(Call.D)),
            "response " + Hex(Response));
  }
  CheckStore(false, false);
}

void Run::DoLockPadRegister(const CallSpec &Call) {
  uint32_t Pad = Fuzz::PadOf(Call);
  uint32_t Kind = Call.Flags & Fuzz::RawArgs ? Call.B : 3 + Call.B % 4;  // 3-6 around the two kinds
  uint32_t Group = (Pad >> 16) & 0xFF, N = Pad & 0xFFFF;
  // What the lock register holds before, for the message data.
  uint32_t LockAddress = InTable(Group, N) && (Kind == 4 || Kind == 5)
                             ? (Kind == 4 ? RegistersOf(Group, N).ConfigLock : RegistersOf(Group, N).OutputLock)
                             : 0;
  uint32_t Before = LockAddress != 0 ? Reg(LockAddress) : 0;
  EFI_STATUS Status = LockPadRegister(Kind, Pad);
  Collect();
  CheckStatus(Status, {EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_UNSUPPORTED, EFI_DEVICE_ERROR});
  REQUIRE(Status != EFI_INVALID_PARAMETER || Bridge_.empty(), "a rejected lock request still reached the bridge");
  // The three cases follow the order of the library's checks: kind, then family, then table and
  // range. A bad kind therefore gives EFI_INVALID_PARAMETER even for a pad of the wrong family.
  if (Known_ && Kind != 4 && Kind != 5)
    CheckExpectedStatus(Status, EFI_INVALID_PARAMETER);
  else if (Known_ && !Valid(Pad))
    CheckExpectedStatus(Status, EFI_UNSUPPORTED);
  else if (Known_ && (!T_ || !InTable(Group, N)))
    CheckExpectedStatus(Status, EFI_INVALID_PARAMETER);
  if (Bridge_.empty()) {
    CheckWindow({});
    REQUIRE(Status != EFI_SUCCESS, "locked without a message");
    // A valid request must at least reach the bridge. Even when the bridge stays busy, the vendor
    // and status reads leave traffic, so an empty list means that no attempt was made.
    if (Known_ && (Kind == 4 || Kind == 5) && Valid(Pad) && T_ && InTable(Group, N)) Fail("no lock message sent");
  } else {
    REQUIRE(LockAddress != 0, "lock message for a pad or kind outside the table");
    CheckWindow({Board::Read32(LockAddress, Before)});
    size_t Pos = 0;
    Conversation Message;
    // The data is the old register value with this pad's bit added, so other pads stay locked. For
    // pad 5 and an old value of 0x3 the message must carry 0x23.
    CheckLockMessage(Pos, LockAddress >> 16 & 0xFF, LockAddress & 0xFFFF, Before | 1u << (N % 32), Message);
    REQUIRE(Pos == Bridge_.size(), "bridge traffic after the lock message");
    REQUIRE(Status == Message.Status,
            "status " + Hex(Status) + ", the bridge's answer calls for " + Hex(Message.Status));
  }
  // The lock register is read through the port window, but the new value may go out only as a
  // sideband message.
  CheckNoWindowWrites();
  CheckStore(false, false);
}

void Run::DoSetPadConfig(const CallSpec &Call) {
  uint32_t Pad = Fuzz::PadOf(Call);
  uint32_t Group = (Pad >> 16) & 0xFF, N = Pad & 0xFFFF;
  PadConfigRecord Record = {{Call.B, Call.C, Call.D}};
  bool In = InTable(Group, N);
  // Zero-filled for a pad outside the table, which has no registers. Code that uses these
  // addresses must test In first.
  PadRegisters R = In ? RegistersOf(Group, N) : PadRegisters{};
  uint32_t Owner = In ? (Reg(R.Ownership) >> R.OwnerShift) & 3 : 0;
  bool Locked = In && (Reg(R.ConfigLock) >> R.Bit) & 1;
  // The port-window traffic of a successful call up to the lock requests: two checking reads, then
  // a read and a write for each of four registers. The writes are expected even when the record
  // changes nothing. It is built before the call, while the model still holds the old values.
  std::vector<Access> Config;
  if (In) {
    Update Dw0, Dw1;
    RequestedUpdates(Call.B, Call.C, Dw0, Dw1);
    // Host ownership: record bit 4 clears the pad's bit, bit 5 sets it; GPE enable: bit 13
    // clears, bit 16 sets.
    uint32_t Host = Reg(R.HostOwnership), Gpe = Reg(R.GpeEnable);
    uint32_t Pad1 = 1u << R.Bit;
    // The clear bit goes into Mask and the set bit into Value, and Over clears first. Bit 4 alone
    // clears the pad's bit, bit 5 alone sets it, both together set it, and neither leaves it
    // alone.
    Update HostUpdate{(Call.B >> 4 & 1) ? Pad1 : 0, (Call.B >> 5 & 1) ? Pad1 : 0};
    // Bits 13 and 16 also lie in the interrupt-routing field that RequestedUpdates reads, so one
    // routing value changes DW0 and the GPE enable together.
    Update GpeUpdate{(Call.B >> 13 & 1) ? Pad1 : 0, (Call.B >> 16 & 1) ? Pad1 : 0};
    Config = {Board::Read32(R.Ownership, Reg(R.Ownership)),
              Board::Read32(R.ConfigLock, Reg(R.ConfigLock)),
              Board::Read32(R.Dw0, Reg(R.Dw0)),
              Board::Write32(R.Dw0, Dw0.Over(Reg(R.Dw0))),
              Board::Read32(R.Dw1, Reg(R.Dw1)),
              Board::Write32(R.Dw1, Dw1.Over(Reg(R.Dw1))),
              Board::Read32(R.HostOwnership, Host),
              Board::Write32(R.HostOwnership, HostUpdate.Over(Host)),
              Board::Read32(R.GpeEnable, Gpe),
              Board::Write32(R.GpeEnable, GpeUpdate.Over(Gpe))};
  }
  // Bit 0 must accompany the bit that selects the lock. A value of 7 asks for both locks, 3 for
  // the configuration lock only, 5 for the output lock only, and 2 or 4 without bit 0 for none.
  bool LockConfig = (Call.C & 3) == 3, LockOutput = (Call.C & 5) == 5;
  uint32_t ConfigLockBefore = In ? Reg(R.ConfigLock) : 0, OutputLockBefore = In ? Reg(R.OutputLock) : 0;

  EFI_STATUS Status = SetPadConfig(Pad, &Record);
  Collect();
  CheckStatus(Status, {EFI_SUCCESS, EFI_UNSUPPORTED, EFI_INVALID_PARAMETER, EFI_WRITE_PROTECTED});
  // Tested in the library's order: family, owner, range, lock. The range test works on an unsigned
  // difference: 0x0106 - 0x100 = 6 passes, while a family 2 pad such as 0x0206 gives 0x106 and is
  // refused, although its family matches.
  CheckExpectedStatus(Status, !Valid(Pad)                              ? EFI_UNSUPPORTED
                              : T_ && In && Owner != 0                 ? EFI_UNSUPPORTED
                              : (Pad >> 16) - 0x100 > 12 || !T_ || !In ? EFI_INVALID_PARAMETER
                              : Locked                                 ? EFI_WRITE_PROTECTED
                                                                       : EFI_SUCCESS);
  if (Status != EFI_SUCCESS) {
    CheckNoWrites();
    CheckNoBridge();
    // The ownership and lock checks may have read; nothing else.
    std::vector<Access> Reads(Config.begin(), Config.begin() + std::min<size_t>(Window_.size(), 2));
    CheckWindow(In ? Reads : std::vector<Access>{});
    if (Status == EFI_WRITE_PROTECTED)
      REQUIRE(Window_.size() == 2 && Locked && Owner == 0, "write protection without a locked, host-owned pad");
  } else {
    REQUIRE(In && Owner == 0 && !Locked && (Pad >> 24) == 1, "configured a pad outside the table, owned or locked");
    std::vector<Access> Expected = Config;
    // Each requested lock reads its register once more to build the message data, after all
    // configuration writes and with the configuration lock first.
    if (LockConfig) Expected.push_back(Board::Read32(R.ConfigLock, ConfigLockBefore));
    if (LockOutput) Expected.push_back(Board::Read32(R.OutputLock, OutputLockBefore));
    CheckWindow(Expected);
    size_t Pos = 0;
    Conversation Message;
    // Without configuration space no message can be sent, so Pos stays 0 and the check below
    // demands an empty bridge list. Message.Status is not compared: the allowed statuses contain
    // no device error, so the outcome of a lock does not show in the result.
    if (Hub_.EcamBase != 0) {
      if (LockConfig)
        CheckLockMessage(Pos, R.ConfigLock >> 16 & 0xFF, R.ConfigLock & 0xFFFF, ConfigLockBefore | 1u << R.Bit,
                         Message);
      if (LockOutput)
        CheckLockMessage(Pos, R.OutputLock >> 16 & 0xFF, R.OutputLock & 0xFFFF, OutputLockBefore | 1u << R.Bit,
                         Message);
    }
    REQUIRE(Pos == Bridge_.size(), "bridge traffic beyond the lock messages the record asks for");
  }
  CheckStore(false, false);
}

void Run::DoArm(const CallSpec &Call, bool Entry) {
  uint32_t Before = Reg(ArmRegister);
  UINT32 Value = Call.A;
  EFI_STATUS Status = Entry ? RunPadArm() : ArmGroupEvent(&Value);
  // The module entry takes no argument and always arms, so its expected write sets bit 0.
  if (Entry) Value = 1;
  Collect();
  // The entry point succeeds on every hub, while the bare call reports why it did nothing: a wrong
  // family first, then a missing table.
  CheckExpectedStatus(Status, Entry || (F_ == 1 && T_) ? EFI_SUCCESS
                              : F_ != 1                ? EFI_UNSUPPORTED
                                                       : EFI_INVALID_PARAMETER);
  if (Entry) {
    REQUIRE(Status == EFI_SUCCESS, "the entry point returns EFI_SUCCESS");
  } else {
    CheckStatus(Status, {EFI_SUCCESS, EFI_UNSUPPORTED, EFI_INVALID_PARAMETER});
  }
  if (Window_.empty()) {
    REQUIRE(Entry || Status != EFI_SUCCESS, "armed without touching the register");
    if (Known_) REQUIRE(!(F_ == 1 && T_), "the register not armed on a server hub");
  } else {
    REQUIRE(Entry || Status == EFI_SUCCESS, "register touched on a failure path");
    // Only bit 0 changes, and only bit 0 of the argument counts. A register of 0x10 with argument
    // 3 becomes 0x11, and a register of 0x11 with argument 2 becomes 0x10.
    CheckWindow({Board::Read32(ArmRegister, Before), Board::Write32(ArmRegister, (Before & ~1u) | (Value & 1))});
  }
  CheckNoBridge();
  CheckStore(false, false);
}

// The strap sampler, on its own or through the module's entry.
void Run::DoStraps(bool Entry) {
  // An unreachable store counts as no identifier stored, so the pads are still sampled, but
  // nothing can be written.
  uint8_t Stored = StoreReachable_ ? Store_.BoardId : 0;
  // The expected identifier is taken before the call, because sampling rewrites the pads'
  // configuration. A pad owned by another agent gives 0, and so do all pads without the server
  // family or the table. If only pads 0x0106000D and 0x01060010 read high, bits 1 and 5 give 0x22.
  uint8_t Identifier = 0;
  for (const auto &Strap : Straps) {
    PadRegisters R = RegistersOf((Strap.Pad >> 16) & 0xFF, Strap.Pad & 0xFFFF);
    bool Owned = (Reg(R.Ownership) >> R.OwnerShift) & 3;
    if (F_ == 1 && T_ && !Owned) Identifier |= ((Reg(R.Dw0) >> 1) & 1) << Strap.Bit;
  }
  uint8_t Result = 0;
  if (Entry) {
    REQUIRE(RunStrapReader() == EFI_SUCCESS, "the entry point returns EFI_SUCCESS");
  } else {
    Result = SampleBoardStraps();
  }
  Collect();
  CheckNoBridge();
  CheckStore(true, true);
  // Only the strap pads' own registers: ownership and lock are read, the configuration
  // dwords, host-ownership and GPE-enable registers read and written back.
  for (const Access &Entry : Window_) {
    bool Allowed = false;
    for (const auto &Strap : Straps) {
      PadRegisters R = RegistersOf((Strap.Pad >> 16) & 0xFF, Strap.Pad & 0xFFFF);
      for (uint32_t Address : {R.Dw0, R.Dw1, R.HostOwnership, R.GpeEnable})
        Allowed = Allowed || Entry.Address == Address;
      // Ownership and lock registers are accepted for reads alone, so a write to one of them fails
      // even at a strap pad's address.
      if (Entry.Dir == Direction::Read) {
        Allowed = Allowed || Entry.Address == R.Ownership || Entry.Address == R.ConfigLock;
      }
    }
    REQUIRE(Allowed, "the strap sampler touched a register of no strap pad's: " + Board::Describe(Entry));
  }
  std::vector<StoreCall> Writes;
  for (const StoreCall &Call : Store_.Calls()) {
    if (Call.Op == StoreOp::Set8) Writes.push_back(Call);
  }
  // An identifier that is not 0 ends the matter before any hardware is touched: the trace must be
  // empty, device identification included.
  if (Stored != 0) {
    REQUIRE(Trace_.empty() && Writes.empty(), "an identifier already set, yet the pads were sampled");
    REQUIRE(Entry || Result == Stored, "returned " + Hex(Result) + " with " + Hex(Stored) + " stored");
    return;
  }
  if (StoreReachable_) {
    // Exactly one write is due even when all straps read low and the identifier is 0. The value is
    // checked only when the hub's answers are fixed, since a detection that changes between pads
    // can drop some of the bits.
    REQUIRE(Writes.size() == 1, std::to_string(Writes.size()) + " identifier writes in one pass");
    if (Known_)
      REQUIRE(Writes[0].Value == Identifier,
              "identifier " + Hex(Writes[0].Value) + ", the straps give " + Hex(Identifier));
  }
  if (!Entry)
    REQUIRE(Result == (StoreReachable_ ? Store_.BoardId : 0), "returned " + Hex(Result) + ", not what is stored");
}

void Run::DoPlatform(const CallSpec &Call) {
  switch (Call.Operation) {
    case Op::ResolveSegmentBase: {
      uint32_t Segment = SegmentArgument(Call.A);
      uint32_t Base = ResolveSegmentBase(Segment);
      REQUIRE(Base == ResolveOracle(Segment),
              "segment " + Hex(Segment) + " resolves to " + Hex(Base) + ", should be " + Hex(ResolveOracle(Segment)));
      break;
    }
    case Op::ConfigSpaceAddress: {
      uint32_t Segment = SegmentArgument(Call.A);
      uint32_t Address = ConfigSpaceAddress(Segment, Call.B);
      uint32_t Base = ResolveOracle(Segment);
      // A segment with no base gives address 0 and not a bare offset. Otherwise the low 28 bits of
      // the offset are added: base 0xE0000000 and offset 0x300FA0DC give 0xE00FA0DC.
      REQUIRE(Address == (Base == 0 ? 0 : Base + (Call.B & 0x0FFFFFFF)), "configuration address " + Hex(Address));
      break;
    }
    case Op::HubConfigPointer: {
      uint32_t Address = HubConfigPointer(Call.A);
      // Only the low three bits choose the function, so an argument of 9 addresses function 1.
      REQUIRE(Address == (Hub_.EcamBase == 0 ? 0 : Hub_.DeviceConfigAddress(Call.A & 7)),
              "hub function address " + Hex(Address));
      break;
    }
    case Op::StoreAccess: {
      // These cases call the accessors directly and return before CheckStore, which would reject a
      // bare identifier read here, or a write without a preceding read of 0.
      switch (Call.B % 4) {
        case 0:
          REQUIRE(StoreGet8(Numbers_.BoardId) == (StoreReachable_ ? Store_.BoardId : 0),
                  "Get8 of the board identifier");
          break;
        case 1:
          // The accessor returns only the low 32 bits of the 64-bit token, so the model's value is
          // cut the same way before comparing.
          REQUIRE(StoreGet64(Numbers_.PcieBase) == (StoreReachable_ ? static_cast<uint32_t>(Store_.PcieBase) : 0),
                  "Get64 of the base token, low half");
          break;
        case 2: {
          void *Table = StoreGetPtr(Numbers_.SegmentTable);
          bool Served = StoreReachable_ && !Store_.SegmentTableNull;
          REQUIRE(Table == (Served ? Store_.SegmentTableBytes.data() : nullptr), "GetPtr of the segment table");
          break;
        }
        default: {
          // The bare accessor, not the sampler: the published-once rule is the sampler's.
          Store_.BoardIdPublishedOnce = false;
          EFI_STATUS Status = StoreSet8(Numbers_.BoardId, static_cast<UINT8>(Call.A));
          Store_.BoardIdPublishedOnce = true;
          // The store's own status must come back unchanged, whether success or failure;
          // EFI_UNSUPPORTED stands for a store that cannot be reached.
          REQUIRE(Status == (StoreReachable_ ? Store_.Set8Status : EFI_UNSUPPORTED), "Set8 status " + Hex(Status));
          break;
        }
      }
      Collect();
      CheckHubUntouched();
      return;
    }
    default: break;
  }
  Collect();
  CheckHubUntouched();
  CheckStore(false, false);
}

// Runs the calls in order on one board, so registers, caches and store contents left by one call
// are the starting point of the next. Every library call goes through Begin, its own Do method and
// Finish.
void Run::Execute() {
  BuildBoard();
  for (Index_ = 0; Index_ < S_.Calls.size(); ++Index_) {
    const CallSpec &Call = S_.Calls[Index_];
    // A poke changes a model register between calls and runs no library code, so it skips Begin
    // and all checks. It adds itself to the history, which keeps the numbers Fail prints in step
    // with Index_.
    if (Call.Operation == Op::PokeRegister) {
      const std::vector<Board::WindowRegister> &Window = Board::WindowRegisters();
      Hub_.SetRegister(Window[Call.A % Window.size()].Address, Call.B);
      History_.push_back(Fuzz::Describe(Call));
      continue;
    }
    Begin(Call);
    switch (Call.Operation) {
      case Op::GetPchFamily:
      case Op::GetPadGroupTable:
      case Op::IsPadIdValid:
      case Op::IsServerFamily:
      case Op::GetPadOwnership:
      case Op::IsPadConfigLocked:
      case Op::GetPadInputState: DoQueries(Call); break;
      case Op::ReadGroupRegister: DoReadGroupRegister(Call); break;
      case Op::SidebandLockWrite: DoSidebandLockWrite(Call); break;
      case Op::LockPadRegister: DoLockPadRegister(Call); break;
      case Op::SetPadConfig: DoSetPadConfig(Call); break;
      case Op::ArmGroupEvent: DoArm(Call, false); break;
      case Op::PadArmEntry: DoArm(Call, true); break;
      case Op::SampleBoardStraps: DoStraps(false); break;
      case Op::StrapReaderEntry: DoStraps(true); break;
      default: DoPlatform(Call); break;
    }
    Finish();
  }
}

}  // namespace

// Decodes the bytes into a scenario and runs it on a fresh board. The temporary Run is destroyed
// at the end of its statement, while the scenario still exists. A broken check aborts inside Fail,
// so reaching the return means that all checks held.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Fuzz::Scenario S = Fuzz::Decode(Data, Size);
  Run(S).Execute();
  return 0;
}
