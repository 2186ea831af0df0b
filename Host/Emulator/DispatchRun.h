// One dispatch on the machine: what the hooks and the Foundation's calls act on (the
// engine, the board it reaches, the memory it may store to) and what the run found so
// far. The library's own header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "Emulator.h"
#include "GuestMemory.h"
#include "Hex.h"
#include "MachineLayout.h"
#include "Ppi.h"

namespace Emulator {

using Common::Hex;

// The access just made, to fold an identical one into it.
struct LastAccess {
  bool Valid = false;
  bool Write = false;
  uint8_t Width = 0;
  uint32_t Address = 0;
  uint32_t Value = 0;
  bool operator==(const LastAccess &Other) const = default;
};

struct Run;

struct MmioWindow {
  Run *Owner;
  uint32_t Base;
};

// One dispatch. The engine it runs on belongs to the Machine, which builds a fresh Run in
// the same place for every dispatch, so that the hooks' pointer to it stays valid.
struct Run final : Foundation::GuestCall {
  uc_engine *Uc = nullptr;
  Board::Bus &Bus;
  Board::ConfigStore &Store;
  const DispatchOptions &Options;
  Range Image{};                             // the file bytes
  Range Flash{};                             // the mapped flash pages
  uint8_t *FlashBytes = nullptr;             // what the CPU fetches from Flash, in host memory
  const std::vector<Range> *Code = nullptr;  // the image's executable sections in flash
  uint32_t InitialEsp = 0;
  uint32_t MinEsp = 0;
  bool Faulted = false;
  Foundation::GuestServicesRun Services;
  RamPages *Ram = nullptr;  // maps what the platform touches before it reads or writes
  LastAccess Last;
  DispatchResult Result;

  Run(uc_engine *U, Board::Bus &B, Board::ConfigStore &S, const DispatchOptions &O)
      : Uc(U), Bus(B), Store(S), Options(O), Services(ServicesLayout, S, O.Ppis) {}

  uint32_t Reg(int Id) {
    uint32_t Value = 0;
    uc_reg_read(Uc, Id, &Value);
    return Value;
  }
  void SetReg(int Id, uint32_t Value) { uc_reg_write(Uc, Id, &Value); }

  void Fault(Outcome Kind, uint32_t Eip, uint32_t Address, std::string Message) {
    if (Faulted) return;
    Faulted = true;
    Result.Result = Kind;
    Result.FaultEip = Eip;
    Result.FaultAddress = Address;
    Result.Message = std::move(Message);
    uc_emu_stop(Uc);
  }

  bool ReadGuest(uint32_t Address, void *Buffer, size_t Size) {
    Ram->MapTouched(Address, Size);
    return uc_mem_read(Uc, Address, Buffer, Size) == UC_ERR_OK;
  }
  bool WriteGuest(uint32_t Address, const void *Buffer, size_t Size) {
    Ram->MapTouched(Address, Size);
    return uc_mem_write(Uc, Address, Buffer, Size) == UC_ERR_OK;
  }
  bool Write32(uint32_t Address, uint32_t Value) { return WriteGuest(Address, &Value, 4); }

  // Argument N (from 0) of a cdecl call whose stub is about to run.
  bool Argument(unsigned N, uint32_t &Value) override {
    uint32_t Esp = Reg(UC_X86_REG_ESP);
    if (!ReadGuest(Esp + 4 + 4 * N, &Value, 4)) {
      Fault(Outcome::UnmappedAccess, Reg(UC_X86_REG_EIP), Esp + 4 + 4 * N,
            "stub argument at " + Hex(Esp + 4 + 4 * N) + " is not on the stack");
      return false;
    }
    return true;
  }

  // Counts one access towards the access limit unless it repeats the one before.
  void CountAccess(bool Write, uint8_t Width, uint32_t Address, uint32_t Value) {
    LastAccess Now{true, Write, Width, Address, Value};
    if (Now == Last) return;
    Last = Now;
    CountEntry(Address);
  }
  void CountStoreCall() {
    Last = {};
    CountEntry(StubPage);
  }
  void CountEntry(uint32_t Address) {
    if (++Result.DistinctAccesses >= Options.AccessLimit) {
      Fault(Outcome::AccessLimitReached, Reg(UC_X86_REG_EIP), Address,
            "stopped after " + std::to_string(Options.AccessLimit) +
                " distinct accesses and store calls (the access limit)");
    }
  }

  uint32_t StackDepthAt(uint64_t Address) const {
    return Address < InitialEsp ? InitialEsp - static_cast<uint32_t>(Address) : 0;
  }
  void StackOverflow(uint32_t Eip, uint32_t Address, const std::string &What) {
    Fault(Outcome::StackOverflow, Eip, Address,
          "stack overflow: " + What + ", " + std::to_string(StackDepthAt(Address)) +
              " bytes below the entry's stack pointer (the stack holds " + std::to_string(InitialEsp - StackBottom) +
              ")");
  }

  bool PlatformStore32(uint32_t Address, uint32_t Value, const std::string &What);
  bool InCode(uint64_t First, uint64_t End) const {
    for (const Range &Section : *Code) {
      if (First < Section.End && End > Section.First) return true;
    }
    return false;
  }
  // A store into flash that takes stores, made in host memory so that the CPU model never
  // sees a store into a page it has translated code from: it keeps every translation it
  // made of code that rewrites itself (about 1.6 KB a rewrite) until its buffer is full,
  // and then crashes. So the image's code is read-only while it runs, and a store into it
  // ends the image.
  bool FlashStore(uint32_t Eip, uint64_t Address, const void *Bytes, size_t Size, const std::string &What) {
    if (InCode(Address, Address + Size)) {
      Fault(Outcome::UnmappedAccess, Eip, static_cast<uint32_t>(Address),
            What + " is into the image's code, which is read-only while it runs");
      return false;
    }
    std::memcpy(FlashBytes + (Address - Flash.First), Bytes, Size);
    return true;
  }
  void ServeStub(uint32_t Index);

  // The Foundation's services reach the module's memory and registers through these.
  bool Read(uint32_t Address, void *Buffer, size_t Size) override { return ReadGuest(Address, Buffer, Size); }
  bool Write(uint32_t Address, const void *Buffer, size_t Size) override { return WriteGuest(Address, Buffer, Size); }
  bool Store32(uint32_t Address, uint32_t Value, const std::string &What) override {
    return PlatformStore32(Address, Value, What);
  }
  void Return(uint32_t Eax) override { SetReg(UC_X86_REG_EAX, Eax); }
  void ReturnWide(uint64_t EdxEax) override {
    SetReg(UC_X86_REG_EAX, static_cast<uint32_t>(EdxEax));
    SetReg(UC_X86_REG_EDX, static_cast<uint32_t>(EdxEax >> 32));
  }
  void Refuse(uint32_t Stub, std::string Message) override {
    Fault(Outcome::TrapStub, Reg(UC_X86_REG_EIP), StubPage + Stub, std::move(Message));
  }
};

}  // namespace Emulator
