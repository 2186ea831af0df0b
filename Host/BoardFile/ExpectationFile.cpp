/*
 * Reads the [expect] table of a parsed board file into Expectations. ReadExpectations resets the
 * output, checks the table's keys and hands it to ReadImages, ReadRegisters and ReadUnwritten,
 * which append to the output's lists. Each reader makes a Place, the table's name as messages show
 * it, and passes it to the field helpers. Keys are checked before values are read, and the first
 * problem ends the reading, because Fail throws.
 */
#include "ExpectationFile.h"

#include "ModuleName.h"

#include "StatusNames.h"
#include "TomlFields.h"

namespace BoardFiles {

namespace {

// Serves both as the set of outcomes a board file may name and as the list printed when a name is
// wrong, so an outcome left out here cannot be expected by a board.
constexpr Emulator::Outcome Outcomes[] = {
    Emulator::Outcome::Completed,
    Emulator::Outcome::Refused,
    Emulator::Outcome::InvalidInstruction,
    Emulator::Outcome::UnmappedAccess,
    Emulator::Outcome::CpuException,
    Emulator::Outcome::TrapStub,
    Emulator::Outcome::LimitReached,
    Emulator::Outcome::CallingConvention,
    Emulator::Outcome::ForbiddenInstruction,
    Emulator::Outcome::StackOverflow,
    Emulator::Outcome::AccessLimitReached,
    Emulator::Outcome::UnmodelledDeviceAccess,
};

std::string OutcomeNames() {
  std::string List;
  for (Emulator::Outcome Value : Outcomes)
    List += (List.empty() ? "\"" : ", \"") + std::string(Emulator::Describe(Value)) + "\"";
  return List;
}

Emulator::Outcome ReadOutcome(const toml::table &Table, const Place &Where) {
  // The key must be present: the node and the optional below are dereferenced without a test, so
  // callers look for "outcome" first.
  const toml::node &Node = *Table.get("outcome");
  std::optional<std::string> Name = String(Table, "outcome", Where);
  for (Emulator::Outcome Value : Outcomes) {
    if (*Name == Emulator::Describe(Value)) return Value;
  }
  Fail(Node, Where.Of("outcome") + " \"" + *Name + "\" is not one of " + OutcomeNames());
}

// An entry status: a number, or a name such as "EFI_SUCCESS".
uint32_t ReadStatus(const toml::table &Table, const Place &Where) {
  const toml::node &Node = *Table.get("status");
  // Names and numbers share one key, so the node's type decides. The limit passed to Integer below
  // is what keeps the cast to 32 bits from losing anything.
  if (Node.is_string()) {
    if (std::optional<uint32_t> Value = Common::StatusNamed(Node.as_string()->get())) return *Value;
    Fail(Node, Where.Of("status") + " \"" + Node.as_string()->get() + "\" is no status name (e.g. \"EFI_SUCCESS\")");
  }
  return static_cast<uint32_t>(*Integer(Table, "status", Where, 0xFFFFFFFF));
}

// accesses, device-id-reads and store-calls of one data mode.
TrafficTotals ReadTotals(const toml::table &Table, const Place &Where) {
  TrafficTotals Totals;
  // TOML integers are signed 64-bit, hence INT64_MAX as the limit. A key that is not given leaves
  // its figure empty, which differs from a stated 0.
  Totals.Accesses = Integer(Table, "accesses", Where, INT64_MAX);
  Totals.DeviceIdReads = Integer(Table, "device-id-reads", Where, INT64_MAX);
  Totals.StoreCalls = Integer(Table, "store-calls", Where, INT64_MAX);
  return Totals;
}

void ReadImages(const toml::table &Expect, Expectations &Out) {
  Place Where{"[expect.image]"};
  const toml::table *Images = SubTable(Expect, "image", Where);
  if (Images == nullptr) return;
  for (auto &&[Key, Node] : *Images) {
    ImageExpectation Image;
    Image.Name = std::string(Key.str());
    Place Inner{"[expect.image.\"" + Image.Name + "\"]"};
    if (!Node.is_table()) Fail(Node, Inner.Table + " must be a table with outcome, status and totals");
    // "PadArm" and "PadArm.efi" are one module: two tables for it would each be checked.
    for (const ImageExpectation &Earlier : Out.Images) {
      if (SameModule(Earlier.Name, Image.Name)) {
        Fail(Node, Inner.Table + " names the same module as [expect.image.\"" + Earlier.Name +
                       "\"]: give each image one table");
      }
    }
    const toml::table &Table = *Node.as_table();
    CheckKeys(Table, Inner, {"outcome", "status", "accesses", "device-id-reads", "store-calls", "writable-data"});
    // Totals directly in the image's table are for data in flash; the nested writable-data table
    // holds those for the other mode and takes no outcome or status.
    Image.Flash = ReadTotals(Table, Inner);
    Place Writable{Inner.Of("writable-data")};
    if (const toml::table *Data = SubTable(Table, "writable-data", Writable)) {
      CheckKeys(*Data, Writable, {"accesses", "device-id-reads", "store-calls"});
      Image.Writable = ReadTotals(*Data, Writable);
    }
    // The outcome has to be read before the status, whose check looks at it. A status without an
    // outcome is accepted; one beside any outcome other than completed is refused.
    if (Table.get("outcome")) Image.Outcome = ReadOutcome(Table, Inner);
    if (Table.get("status")) {
      if (Image.Outcome && *Image.Outcome != Emulator::Outcome::Completed) {
        Fail(*Table.get("status"), Inner.Of("status") + " is only returned by an entry whose outcome is \"completed\"");
      }
      Image.Status = ReadStatus(Table, Inner);
    }
    Out.Images.push_back(Image);
  }
}

void ReadRegisters(const toml::table &Expect, Expectations &Out) {
  const toml::array *Registers = ArrayOfTables(Expect, "register", "[[expect.register]]");
  if (Registers == nullptr) return;
  uint32_t Index = 0;
  for (const toml::node &Node : *Registers) {
    // as_table() gives null for a node that is not a table, so this dereference relies on
    // ArrayOfTables letting only tables through.
    const toml::table &Table = *Node.as_table();
    // Counted from 1, so the first entry is reported as "#1".
    Place Where{"[[expect.register]] #" + std::to_string(++Index)};
    CheckKeys(Table, Where, {"address", "id", "group", "pad", "register", "value", "mask"});
    RegisterExpectation Register;
    std::optional<uint64_t> Value = Integer(Table, "value", Where, 0xFFFFFFFF);
    if (!Value) Fail(Table, Where.Table + " needs a value");
    Register.Value = static_cast<uint32_t>(*Value);
    if (auto Mask = Integer(Table, "mask", Where, 0xFFFFFFFF)) Register.Mask = static_cast<uint32_t>(*Mask);
    // A value bit the mask leaves out would never be compared. Value 0x3 with mask 0x1 leaves 0x2
    // and is refused; without a mask key, all 32 bits are compared and any value passes.
    if ((Register.Value & ~Register.Mask) != 0) {
      Fail(*Table.get("value"), Where.Of("value") + " has bits outside its mask");
    }
    Register.Address = RegisterDword(Table, Where);
    Out.Registers.push_back(Register);
  }
}

void ReadUnwritten(const toml::table &Expect, Expectations &Out) {
  const toml::array *Registers = ArrayOfTables(Expect, "unwritten", "[[expect.unwritten]]");
  if (Registers == nullptr) return;
  uint32_t Index = 0;
  for (const toml::node &Node : *Registers) {
    const toml::table &Table = *Node.as_table();
    Place Where{"[[expect.unwritten]] #" + std::to_string(++Index)};
    // No value or mask key here: the entry names only a dword, which must not be written at all.
    CheckKeys(Table, Where, {"address", "id", "group", "pad", "register"});
    Out.Unwritten.push_back(RegisterDword(Table, Where));
  }
}

}  // namespace

void ReadExpectations(const toml::table &Root, Expectations &Expect) {
  // Clears whatever the caller's object held, so a file without the table leaves Present false and
  // the lists empty.
  Expect = Expectations{};
  Place Where{"[expect]"};
  const toml::table *Table = SubTable(Root, "expect", Where);
  if (Table == nullptr) return;
  Expect.Present = true;
  CheckKeys(*Table, Where, {"board-id", "exit-status", "image", "register", "unwritten"});
  if (auto Value = Integer(*Table, "board-id", Where, 0xFF)) Expect.BoardId = static_cast<uint8_t>(*Value);
  if (auto Value = Integer(*Table, "exit-status", Where, 255)) Expect.ExitStatus = static_cast<int>(*Value);
  ReadImages(*Table, Expect);
  ReadRegisters(*Table, Expect);
  ReadUnwritten(*Table, Expect);
}

}  // namespace BoardFiles
