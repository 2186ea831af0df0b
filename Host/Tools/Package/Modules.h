// The PEI modules this project delivers: their file GUIDs (chosen once; a platform's
// flash description names the files by them, so they never change), what they do, the
// configuration-store tokens they use, and the package that declares the tokens' numbers
// as patchable in each module.
#pragma once

#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "ExecutableImage.h"
#include "Guid.h"
#include "PlatformAccess.h"

namespace Package {

enum class TokenAccess { Read, ReadWrite };

// The store tokens by meaning: each is one number of an image's store token record.
enum class StoreToken { BoardId, PcieBase, SegmentTable };

// How a platform sets a token's number: fwpack's --token name, and the PCD of the
// delivered package that declares it as patchable in the module, with its default (the
// number the images are built with) and its token id in the package's token space.
struct TokenPcd {
  StoreToken Token;
  const char *Option;   // --token NAME=N
  const char *PcdName;  // in TokenSpaceGuidName
  uint32_t Default;
  uint32_t PcdTokenId;
  const char *Numbered;  // what the number calls up in the store, with its type
};

// The package the descriptions name for the token PCDs, and its token space. The GUIDs
// were chosen once; a platform's DSC names the PCDs by them, so they never change.
inline constexpr const char *TokenPackageName = "BoardStrapPkg";
inline constexpr const char *TokenPackageDec = "BoardStrapPkg/BoardStrapPkg.dec";
inline constexpr FirmwareFiles::Guid TokenPackageGuid =
    FirmwareFiles::GuidFromText("44CE136A-534F-4600-981F-0D412EB2664A");
inline constexpr const char *TokenSpaceGuidName = "gBoardStrapTokenSpaceGuid";
inline constexpr FirmwareFiles::Guid TokenSpaceGuid =
    FirmwareFiles::GuidFromText("EA82EC3C-4711-47D3-BBC3-9CEE7C37794E");

// Defaults are the library's numbers (PlatformAccess.h); the packaging tests state them
// as literals.
inline constexpr TokenPcd TokenPcds[] = {
    {StoreToken::BoardId, "board-id", "PcdBoardIdToken", TokenBoardId, 0x00000001, "board identifier (UINT8)"},
    {StoreToken::PcieBase, "pcie-base", "PcdPcieBaseToken", TokenPcieBase, 0x00000002,
     "PCI Express configuration base (UINT64)"},
    {StoreToken::SegmentTable, "segment-table", "PcdSegmentTableToken", TokenSegmentTable, 0x00000003,
     "platform segment table (VOID*)"},
};

// One row per token, in StoreToken's order, so that a token indexes its row.
static_assert(TokenPcds[0].Token == StoreToken::BoardId && TokenPcds[1].Token == StoreToken::PcieBase &&
              TokenPcds[2].Token == StoreToken::SegmentTable && std::size(TokenPcds) == 3);
inline const TokenPcd &PcdOf(StoreToken Token) { return TokenPcds[static_cast<size_t>(Token)]; }

// The token's number in Numbers, and its offset in the record.
inline uint32_t NumberOf(const FirmwareFiles::TokenNumbers &Numbers, StoreToken Token) {
  switch (Token) {
    case StoreToken::BoardId: return Numbers.BoardId;
    case StoreToken::PcieBase: return Numbers.PcieBase;
    case StoreToken::SegmentTable: return Numbers.SegmentTable;
  }
  return 0;
}
inline uint32_t RecordOffsetOf(StoreToken Token) {
  switch (Token) {
    case StoreToken::BoardId: return FirmwareFiles::TokenRecordBoardIdOffset;
    case StoreToken::PcieBase: return FirmwareFiles::TokenRecordPcieBaseOffset;
    case StoreToken::SegmentTable: return FirmwareFiles::TokenRecordSegmentTableOffset;
  }
  return 0;
}

struct TokenUse {
  StoreToken Token;
  const char *Type;  // as the store declares it: UINT8, UINT64, VOID*
  const char *Call;  // the store calls that reach it
  TokenAccess Access;
  const char *Meaning;  // {NAME} stands for the number of the token of that --token name
};

struct ModuleDescription {
  const char *Name;
  FirmwareFiles::Guid FileGuid;
  const char *Summary;
  std::span<const TokenUse> Tokens;
};

// The tokens the silicon access library reads to find configuration space; every
// module that reaches the hub reads them.
inline constexpr TokenUse ConfigurationSpaceTokens[] = {
    {StoreToken::SegmentTable, "VOID*", "GetPtr", TokenAccess::Read,
     "the platform segment table; entry 0 holds the configuration base.\n"
     "A null pointer or a table of Length 0 is no table: the default\n"
     "table's base 0x80000000 is used and token {pcie-base} is never read"},
    {StoreToken::PcieBase, "UINT64", "Get64", TokenAccess::Read,
     "PCI Express configuration base (its low 32 bits), read only when\n"
     "the token {segment-table} table is present and its entry 0 gives base 0\n"
     "(0 itself, a Length too short to hold entry 0, or above 4 GiB)"},
};

// Every token, for a module this project does not describe: its record holds all three.
inline constexpr TokenUse AllTokens[] = {
    {StoreToken::BoardId, "UINT8", "Get8, Set8", TokenAccess::ReadWrite, "board identifier"},
    ConfigurationSpaceTokens[0],
    ConfigurationSpaceTokens[1],
};

inline constexpr TokenUse StrapReaderTokens[] = {
    {StoreToken::BoardId, "UINT8", "Get8, Set8", TokenAccess::ReadWrite,
     "board identifier: read, published while it holds 0"},
    ConfigurationSpaceTokens[0],
    ConfigurationSpaceTokens[1],
};

inline constexpr ModuleDescription Modules[] = {
    {"StrapReader", FirmwareFiles::GuidFromText("94BCFDBD-15B6-4DD8-ABA2-539FD2570D69"),
     "reads the board identifier from six strap pads of the hub and publishes it", StrapReaderTokens},
    {"PadArm", FirmwareFiles::GuidFromText("7630C78D-F0DC-4A17-A82B-C5AE9E6DA1D2"),
     "sets the NMI-enable bit of pad 0 of GPIO group 3", ConfigurationSpaceTokens},
};

inline const ModuleDescription *FindModule(std::string_view Name) {
  for (const ModuleDescription &Module : Modules) {
    if (Name == Module.Name) return &Module;
  }
  return nullptr;
}

// The tokens a module's description lists: its own, or all three for a module this
// project does not describe whose image carries a record.
inline std::span<const TokenUse> ListedTokens(const ModuleDescription *Known, bool CarriesRecord) {
  if (Known) return Known->Tokens;
  return CarriesRecord ? std::span<const TokenUse>(AllTokens) : std::span<const TokenUse>{};
}

}  // namespace Package
