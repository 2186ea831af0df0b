/*
 * Turns a board's expectations and a finished run into a flat list of results, then into text.
 * CheckExpectations appends the rows in a fixed order: outcomes, statuses and totals come from the
 * record, register values from the hub as the run left it, and unwritten registers from an index
 * of the recorded writes. An expectation that could not be measured, such as one for an image that
 * never ran, becomes an unmet row with the reason as its found text.
 */
#include "ExpectationCheck.h"

#include <unordered_map>

#include "Hex.h"
#include "ModuleName.h"
#include "StatusNames.h"
#include "TraceDecoder.h"

namespace Simulation {

namespace {

using Common::Hex;

std::string StatusText(uint32_t Status) { return Common::StatusName(Status) + " (" + Hex(Status, 8) + ")"; }

std::string RegisterName(uint32_t Address) {
  return Hex(Address, 8) + " (" + TraceDecoder(0).Describe(Address, 4) + ")";
}

// Returns the first match, so if two runs carry the same module name only the earlier one is
// judged. The pointer refers into Record and is valid only as long as its image list is unchanged.
const ImageRun *FindImage(const SimulationRecord &Record, const std::string &Name) {
  for (const ImageRun &Run : Record.Images) {
    if (BoardFiles::SameModule(Run.Name, Name)) return &Run;
  }
  return nullptr;
}

void CheckTotals(const BoardFiles::ImageExpectation &Expect, const ImageRun *Run, bool FlashData,
                 std::vector<ExpectationResult> &Results) {
  const BoardFiles::TrafficTotals &Totals = FlashData ? Expect.Flash : Expect.Writable;
  const char *Mode = FlashData ? " (data in flash)" : " (writable data)";
  auto Check = [&](const char *Figure, const std::optional<uint64_t> &Expected, uint64_t Found) {
    // A total the board does not state adds no row, so it counts neither as met nor as unmet.
    if (!Expected) return;
    ExpectationResult Result{false, Expect.Name + " " + Figure + Mode, std::to_string(*Expected), {}, *Expected, {}};
    // Without a run the zero passed as Found is not a measurement. Met stays false and FoundNumber
    // stays empty, so an expected total of 0 is not met by an image that never ran.
    if (Run == nullptr || !Run->Ran) {
      Result.Found = Run == nullptr ? "not among the images given" : "not run";
    } else {
      Result.Met = Found == *Expected;
      Result.Found = std::to_string(Found);
      Result.FoundNumber = Found;
    }
    Results.push_back(std::move(Result));
  };
  Check("accesses", Totals.Accesses, Run ? Run->AccessCount : 0);
  Check("device-identifier reads", Totals.DeviceIdReads, Run ? Run->DeviceIdReadCount : 0);
  Check("store calls", Totals.StoreCalls, Run ? Run->StoreCallCount : 0);
}

void CheckImage(const BoardFiles::ImageExpectation &Expect, const SimulationRecord &Record, bool FlashData,
                std::vector<ExpectationResult> &Results) {
  const ImageRun *Run = FindImage(Record, Expect.Name);
  // Called only when the run is missing or did not start; the text tells these two cases apart.
  auto NotRun = [&](const std::string &What, const std::string &Expected) {
    Results.push_back({false, What, Expected, Run == nullptr ? "not among the images given" : "not run", {}, {}});
  };
  if (Expect.Outcome) {
    std::string What = Expect.Name + " outcome", Expected = Emulator::Describe(*Expect.Outcome);
    if (Run == nullptr || !Run->Ran) {
      NotRun(What, Expected);
    } else {
      Results.push_back(
          {Run->Dispatch.Result == *Expect.Outcome, What, Expected, Emulator::Describe(Run->Dispatch.Result), {}, {}});
    }
  }
  if (Expect.Status) {
    std::string What = Expect.Name + " entry status", Expected = StatusText(*Expect.Status);
    if (Run == nullptr || !Run->Ran) {
      NotRun(What, Expected);
    } else if (!Run->Dispatch.Completed()) {
      Results.push_back(
          {false, What, Expected, "no status: " + std::string(Emulator::Describe(Run->Dispatch.Result)), {}, {}});
    } else {
      Results.push_back({Run->Dispatch.Status == *Expect.Status, What, Expected, StatusText(Run->Dispatch.Status),
                         *Expect.Status, Run->Dispatch.Status});
    }
  }
  CheckTotals(Expect, Run, FlashData, Results);
}

// Every write of the run, by the bytes it touches: built once, so that checking many
// registers costs one look-up each rather than a pass over every event.
class WriteIndex {
 public:
  // Numbers the writes from 1 across all images, in record order, so that writes by different
  // images can be compared by age. The index keeps pointers into Record, which must outlive it
  // unchanged.
  explicit WriteIndex(const SimulationRecord &Record) {
    size_t Order = 0;
    for (const ImageRun &Run : Record.Images) {
      for (const Event &Entry : Run.Events) {
        const Board::Access &A = Entry.Access;
        if (Entry.Type != Event::Kind::Access || A.Dir != Board::Direction::Write) continue;
        ++Order;
        // Counted in 64 bits so that the end cannot wrap: a 4-byte write at 0xFFFFFFFE ends at
        // 0x100000002, where a 32-bit end would be 2 and the loop would not run.
        for (uint64_t Byte = A.Address; Byte < uint64_t{A.Address} + A.Width; ++Byte) {
          // try_emplace leaves an existing entry alone, so each byte remembers its earliest write.
          First_.try_emplace(Byte, Write{Order, &Run, &Entry});
        }
      }
    }
  }

  // The first write that touches any byte of the dword at Address, or nullptr.
  const Event *FirstWrite(uint32_t Address, const ImageRun *&By) const {
    const Write *Found = nullptr;
    for (uint64_t Byte = Address; Byte < uint64_t{Address} + 4; ++Byte) {
      auto Hit = First_.find(Byte);
      // The four bytes may have different first writers, so the lowest Order wins. If write 1
      // covers only byte 0x1002 and write 2 covers 0x1000 to 0x1003, asking for 0x1000 yields
      // write 1. By is left as it was when nothing is found.
      if (Hit != First_.end() && (Found == nullptr || Hit->second.Order < Found->Order)) Found = &Hit->second;
    }
    if (Found == nullptr) return nullptr;
    By = Found->By;
    return Found->Entry;
  }

 private:
  struct Write {
    size_t Order;
    const ImageRun *By;
    const Event *Entry;
  };
  std::unordered_map<uint64_t, Write> First_;
};

}  // namespace

std::vector<ExpectationResult> CheckExpectations(const BoardFiles::Expectations &Expect, const SimulationRecord &Record,
                                                 int ExitStatus, const Board::HubModel &Hub, bool FlashData) {
  std::vector<ExpectationResult> Results;
  if (Expect.BoardId) {
    Results.push_back({Record.After.BoardId == *Expect.BoardId, "board id", Hex(*Expect.BoardId, 2),
                       Hex(Record.After.BoardId, 2), *Expect.BoardId, Record.After.BoardId});
  }
  // The exit status is judged even if the table does not mention it, against the default of 0, so
  // the list has at least one row.
  Results.push_back({ExitStatus == Expect.ExitStatus, "exit status", std::to_string(Expect.ExitStatus),
                     std::to_string(ExitStatus), static_cast<uint64_t>(Expect.ExitStatus),
                     static_cast<uint64_t>(ExitStatus)});
  for (const BoardFiles::ImageExpectation &Image : Expect.Images) CheckImage(Image, Record, FlashData, Results);
  for (const BoardFiles::RegisterExpectation &Register : Expect.Registers) {
    uint32_t Found = Hub.Register(Register.Address);
    std::string What = RegisterName(Register.Address);
    if (Register.Mask != 0xFFFFFFFF) What += " & " + Hex(Register.Mask, 8);
    // Only the register is masked. With mask 0xFF00 and value 0x1200, a register holding
    // 0xABCD1234 gives 0x1200 and is met; a Value with bits outside the mask can never match.
    Results.push_back({(Found & Register.Mask) == Register.Value, What, Hex(Register.Value, 8),
                       Hex(Found & Register.Mask, 8), Register.Value, Found & Register.Mask});
  }
  WriteIndex Writes(Record);
  for (uint32_t Address : Expect.Unwritten) {
    const ImageRun *By = nullptr;
    // Judged by the writes themselves, not by the final value: a write that stores what the
    // register already held still fails.
    const Event *Write = Writes.FirstWrite(Address, By);
    Results.push_back(
        {Write == nullptr,
         RegisterName(Address),
         "not written",
         Write == nullptr ? "not written" : "written by " + By->Name + ": " + Board::Describe(Write->Access),
         {},
         {}});
  }
  return Results;
}

std::string ExpectationLine(const ExpectationResult &Result) {
  if (Result.Met) return Result.What + ": " + Result.Expected;
  return Result.What + ": expected " + Result.Expected + ", found " + Result.Found;
}

Common::TextLines ExpectationsText(const std::vector<ExpectationResult> &Results) {
  Common::TextLines Out = {"", "Expectations"};
  size_t Unmet = 0;
  for (const ExpectationResult &Result : Results) {
    // Both labels are 11 characters wide, which keeps the text after them aligned.
    Out.push_back(std::string(Result.Met ? "  met      " : "  NOT MET  ") + ExpectationLine(Result));
    Unmet += Result.Met ? 0 : 1;
  }
  if (Unmet == 0) {
    Out.push_back("  all " + std::to_string(Results.size()) + " met");
  } else {
    Out.push_back("  " + std::to_string(Unmet) + " of " + std::to_string(Results.size()) + " not met");
  }
  return Out;
}

}  // namespace Simulation
