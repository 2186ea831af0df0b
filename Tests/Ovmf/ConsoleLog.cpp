#include "ConsoleLog.h"

#include <regex>
#include <sstream>

namespace Ovmf {

std::vector<StoreCall> ParseStoreCalls(const std::string &Console) {
  static const std::regex Line(
      R"(store (\w+)\(0x([0-9A-F]+)(, 0x([0-9A-F]+))?\) = 0x([0-9A-F]+) from 0x([0-9A-F]+)( \(original\))?)");
  std::vector<StoreCall> Calls;
  std::istringstream In(Console);
  for (std::string Text; std::getline(In, Text);) {
    std::smatch Match;
    if (!std::regex_match(Text, Match, Line)) continue;
    StoreCall Call;
    Call.Member = Match[1];
    Call.Token = static_cast<uint32_t>(std::stoul(Match[2], nullptr, 16));
    // Group 3 is the comma and value together, group 4 the value alone. Without them Argument
    // stays empty, which differs from a written 0x00.
    if (Match[4].matched) Call.Argument = static_cast<uint32_t>(std::stoul(Match[4], nullptr, 16));
    Call.Result = std::stoull(Match[5], nullptr, 16);
    Call.Caller = static_cast<uint32_t>(std::stoul(Match[6], nullptr, 16));
    Call.PassedOn = Match[7].matched;
    Calls.push_back(Call);
  }
  return Calls;
}

size_t LinePosition(const std::string &Console, const std::string &Prefix) {
  for (size_t Start = 0; Start < Console.size();) {
    if (Console.compare(Start, Prefix.size(), Prefix) == 0) return Start;
    size_t End = Console.find('\n', Start);
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  return std::string::npos;
}

std::optional<std::string> LineAfter(const std::string &Console, const std::string &Prefix) {
  size_t Start = LinePosition(Console, Prefix);
  if (Start == std::string::npos) return std::nullopt;
  size_t End = Console.find('\n', Start);
  return Console.substr(Start + Prefix.size(),
                        End == std::string::npos ? std::string::npos : End - Start - Prefix.size());
}

}  // namespace Ovmf
