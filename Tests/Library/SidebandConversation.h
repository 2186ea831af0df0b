// The sideband bridge's registers on the default board, and the bus conversation the
// hardware needs for one lock message, for tests that compare exact access traces.
#pragma once

#include <cstdint>
#include <iterator>
#include <vector>

#include "Access.h"
#include "HubModel.h"

namespace Sideband {

constexpr uint32_t Bridge = 0x800F9000;  // default segment base + bus 0, device 31, function 1
constexpr uint32_t VendorId = Bridge + 0x00;
constexpr uint32_t MessageAddress = Bridge + 0xD0;
constexpr uint32_t MessageData = Bridge + 0xD4;
constexpr uint32_t Status = Bridge + 0xD8;
constexpr uint32_t RoutingWord = Bridge + 0xDA;
constexpr uint32_t ExtAddress = Bridge + 0xDC;
constexpr uint32_t Hide = Bridge + 0xE1;
constexpr uint64_t PollLimit = 0x0FFFFFFF;

// What the bridge shows and does during one message.
struct BridgeBehaviour {
  bool Hidden = false;
  uint16_t VendorId = 0x1234;    // the hub model's default
  uint16_t IdleStatus = 0x0000;  // status word before the message, busy bit clear
  uint64_t BusyBefore = 0;       // busy reads before the message; BusyForever: never clears
  uint64_t BusyAfter = 0;        // busy reads after the start bit
  uint8_t Response = 0;
};

struct Message {
  uint32_t AddressWord;  // port << 24 | offset bits 15:0
  uint32_t ExtAddress;   // offset bits 47:16
  uint32_t Data;
};

// Visibility check (and unhiding), wait, address words, command, routing, data, start
// bit, wait, re-hiding. A wait that never ends reads the status word PollLimit times.
inline std::vector<Board::Access> Conversation(const BridgeBehaviour &B, const Message &M) {
  using namespace Board;
  std::vector<Access> Bus = {Read16(VendorId, B.Hidden ? 0xFFFF : B.VendorId)};
  if (B.Hidden) Bus.push_back(Write8(Hide, 0));
  auto Finish = [&] {
    if (B.Hidden) Bus.push_back(Write8(Hide, 1));
    return Bus;
  };
  uint16_t Idle = B.IdleStatus;
  if (B.BusyBefore == HubModel::BusyForever) {
    Bus.push_back(Repeated(Read16(Status, Idle | 1), PollLimit));
    return Finish();
  }
  if (B.BusyBefore != 0) Bus.push_back(Repeated(Read16(Status, Idle | 1), B.BusyBefore));
  uint16_t Command = (Idle & 0x7F) | 0x1300;  // bits 6:0 kept, bit 7 clear, command 0x13
  const Access Send[] = {Read16(Status, Idle),
                         Write32(MessageAddress, M.AddressWord),
                         Write32(ExtAddress, M.ExtAddress),
                         Read16(Status, Idle),
                         Write16(Status, Command),
                         Write16(RoutingWord, 0xF000),
                         Write32(MessageData, M.Data),
                         Read16(Status, Command),
                         Write16(Status, Command | 1u)};
  Bus.insert(Bus.end(), std::begin(Send), std::end(Send));
  if (B.BusyAfter == HubModel::BusyForever) {
    Bus.push_back(Repeated(Read16(Status, Command | 1u), PollLimit));
    return Finish();
  }
  if (B.BusyAfter != 0) Bus.push_back(Repeated(Read16(Status, Command | 1u), B.BusyAfter));
  Bus.push_back(Read16(Status, (Command & ~7u) | B.Response << 1));
  return Finish();
}

}  // namespace Sideband
