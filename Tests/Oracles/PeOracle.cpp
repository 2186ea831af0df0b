#include "PeOracle.h"

#include <algorithm>

namespace Oracle {

namespace {

// Little-endian fields, each bounded by the file: a read past the end yields nothing.
struct File {
  const std::vector<uint8_t> &Bytes;

  bool Holds(uint64_t Offset, uint64_t Length) const {
    return Offset <= Bytes.size() && Length <= Bytes.size() - Offset;
  }
  uint64_t Field(uint64_t Offset, unsigned Width) const {
    uint64_t Value = 0;
    for (unsigned I = Width; I-- > 0;) Value = Value << 8 | Bytes[Offset + I];
    return Value;
  }
  uint32_t U32(uint64_t Offset) const { return static_cast<uint32_t>(Field(Offset, 4)); }
  uint16_t U16(uint64_t Offset) const { return static_cast<uint16_t>(Field(Offset, 2)); }
};

// A TE's RVA r lies at file offset r + 40 - Stripped; a PE32's RVA is its file offset.
uint64_t OffsetOf(const PeFacts &Facts, uint64_t Rva) { return Facts.Te ? Rva + 40 - Facts.Stripped : Rva; }

uint64_t Span(const PeSection &S) { return S.VirtualSize ? S.VirtualSize : S.RawSize; }

// The headers as RVAs: a PE32's SizeOfHeaders; a TE's stripped part, then its section
// table (40 bytes a row), which follows the 40-byte TE header in the file.
uint64_t HeadersEnd(const PeFacts &Facts) {
  return Facts.Te ? Facts.Stripped + 40ull * Facts.Sections.size() : Facts.SizeOfHeaders;
}

uint64_t ImageEnd(const PeFacts &Facts) {
  if (!Facts.Te) return Facts.SizeOfImage;
  uint64_t End = HeadersEnd(Facts);
  for (const PeSection &S : Facts.Sections) End = std::max(End, S.Rva + Span(S));
  return End;
}

const PeSection *Holding(const PeFacts &Facts, uint64_t Rva) {
  for (const PeSection &S : Facts.Sections) {
    if (Rva >= S.Rva && Rva < S.Rva + Span(S)) return &S;
  }
  return nullptr;
}

bool PowerOfTwoUpTo64K(uint32_t V) { return V != 0 && (V & (V - 1)) == 0 && V <= 0x10000; }

std::string Sections(const File &F, uint64_t Table, unsigned Count, PeFacts &Facts) {
  if (!F.Holds(Table, 40ull * Count)) return "section table leaves the file";
  for (unsigned I = 0; I < Count; ++I) {
    uint64_t Row = Table + 40ull * I;
    PeSection S;
    for (unsigned C = 0; C < 8 && F.Bytes[Row + C]; ++C) S.Name.push_back(static_cast<char>(F.Bytes[Row + C]));
    S.VirtualSize = F.U32(Row + 8);
    S.Rva = F.U32(Row + 12);
    S.RawSize = F.U32(Row + 16);
    S.RawOffset = F.U32(Row + 20);
    S.Flags = F.U32(Row + 36);
    if (S.RawOffset < Facts.Stripped || !F.Holds(OffsetOf(Facts, S.RawOffset), S.RawSize)) {
      return "raw data of section " + S.Name + " leaves the file";
    }
    Facts.Sections.push_back(S);
  }
  return {};
}

std::string Pe32Agreement(const File &F, uint64_t TableEnd, const PeFacts &Facts) {
  if (!PowerOfTwoUpTo64K(Facts.SectionAlignment) || !PowerOfTwoUpTo64K(Facts.FileAlignment)) {
    return "an alignment is not a power of two up to 64 KiB";
  }
  if (Facts.SizeOfHeaders < TableEnd || Facts.SizeOfHeaders > F.Bytes.size() ||
      Facts.SizeOfHeaders % Facts.FileAlignment) {
    return "size of headers disagrees with the section table, the file or the file alignment";
  }
  if (Facts.SizeOfImage < Facts.SizeOfHeaders || Facts.SizeOfImage % Facts.SectionAlignment) {
    return "size of image disagrees with the headers or the section alignment";
  }
  for (const PeSection &S : Facts.Sections) {
    if (S.Rva % Facts.SectionAlignment) return "section " + S.Name + " is off the section alignment";
    if (S.RawSize && (S.RawOffset % Facts.FileAlignment || S.RawOffset < Facts.SizeOfHeaders)) {
      return "section " + S.Name + " raw data is off the file alignment or inside the headers";
    }
  }
  for (const PeDirectory &D : Facts.Directories) {
    if (D.Size && !F.Holds(D.Rva, D.Size)) return "a data directory leaves the file";
  }
  return {};
}

std::string Layout(const PeFacts &Facts) {
  uint64_t Reached = HeadersEnd(Facts);
  for (const PeSection &S : Facts.Sections) {
    if (S.Rva < Reached) return "section " + S.Name + " overlaps what comes before it";
    Reached = S.Rva + Span(S);
    if (Reached > ImageEnd(Facts)) return "section " + S.Name + " runs past the image";
  }
  if (Facts.Directories.size() > 5 && Facts.Directories[5].Size) {
    const PeDirectory &D = Facts.Directories[5];
    const PeSection *S = Holding(Facts, D.Rva);
    if (!S || uint64_t{D.Rva} + D.Size > S->Rva + Span(*S)) return "relocation table is not inside one section";
  }
  return {};
}

std::string Relocations(const File &F, PeFacts &Facts) {
  if (Facts.Directories.size() <= 5 || Facts.Directories[5].Size == 0) return {};
  const PeDirectory &D = Facts.Directories[5];
  uint64_t At = OffsetOf(Facts, D.Rva);
  if (D.Rva < Facts.Stripped || !F.Holds(At, D.Size)) return "relocation table leaves the file";
  uint64_t End = At + D.Size;
  while (At < End) {
    if (End - At < 8) return "relocation block header cut short";
    uint64_t Page = F.U32(At), Size = F.U32(At + 4);
    if (Size < 8 || Size % 2 || Size > End - At) return "relocation block size wrong";
    for (uint64_t E = At + 8; E < At + Size; E += 2) {
      uint16_t Word = F.U16(E);
      uint64_t Rva = Page + (Word & 0xFFF);
      if (Rva > 0xFFFFFFFF) return "relocation beyond 4 GiB";
      Facts.Relocations.push_back({static_cast<uint32_t>(Rva), static_cast<uint8_t>(Word >> 12)});
    }
    At += Size;
  }
  return {};
}

std::string ReadTe(const File &F, PeFacts &Facts) {
  if (!F.Holds(0, 40)) return "TE header cut short";
  Facts.Te = true;
  Facts.Machine = F.U16(2);
  Facts.Subsystem = F.Bytes[5];
  Facts.Stripped = F.U16(6);
  if (Facts.Stripped < 40) return "TE stripped size below its own header";
  Facts.Entry = F.U32(8);
  Facts.ImageBase = F.Field(16, 8);
  if (Facts.ImageBase > 0xFFFFFFFF) return "TE image base above 4 GiB";
  Facts.Directories.assign(7, PeDirectory{});
  Facts.Directories[5] = {F.U32(24), F.U32(28)};
  Facts.Directories[6] = {F.U32(32), F.U32(36)};
  const PeDirectory &Debug = Facts.Directories[6];
  if (Debug.Size && (Debug.Rva < Facts.Stripped || !F.Holds(OffsetOf(Facts, Debug.Rva), Debug.Size))) {
    return "TE debug directory leaves the file";
  }
  if (std::string Problem = Sections(F, 40, F.Bytes[4], Facts); !Problem.empty()) return Problem;
  if (std::string Problem = Layout(Facts); !Problem.empty()) return Problem;
  return Relocations(F, Facts);
}

std::string ReadPe32(const File &F, PeFacts &Facts) {
  if (!F.Holds(0, 64) || F.Bytes[0] != 'M' || F.Bytes[1] != 'Z') return "no MZ header";
  uint64_t Pe = F.U32(0x3C);
  if (!F.Holds(Pe, 24) || F.U32(Pe) != 0x4550) return "no PE signature";
  uint64_t Coff = Pe + 4, Opt = Pe + 24;
  Facts.Machine = F.U16(Coff);
  unsigned Count = F.U16(Coff + 2);
  uint64_t OptSize = F.U16(Coff + 16);
  Facts.Characteristics = F.U16(Coff + 18);
  if (!F.Holds(Opt, OptSize) || OptSize < 2) return "optional header cut short";
  Facts.Magic = F.U16(Opt);
  if (Facts.Magic != 0x10B) return "not a PE32 optional header";
  if (OptSize < 96) return "PE32 optional header too short";
  Facts.Entry = F.U32(Opt + 16);
  Facts.ImageBase = F.U32(Opt + 28);
  Facts.SectionAlignment = F.U32(Opt + 32);
  Facts.FileAlignment = F.U32(Opt + 36);
  Facts.SizeOfImage = F.U32(Opt + 56);
  Facts.SizeOfHeaders = F.U32(Opt + 60);
  Facts.Subsystem = F.U16(Opt + 68);
  uint64_t Dirs = F.U32(Opt + 92);
  if (Dirs > 16 || 96 + 8 * Dirs > OptSize) return "more data directories than the optional header holds";
  for (uint64_t I = 0; I < Dirs; ++I) Facts.Directories.push_back({F.U32(Opt + 96 + 8 * I), F.U32(Opt + 100 + 8 * I)});
  uint64_t Table = Opt + OptSize;
  if (std::string Problem = Sections(F, Table, Count, Facts); !Problem.empty()) return Problem;
  if (std::string Problem = Pe32Agreement(F, Table + 40ull * Count, Facts); !Problem.empty()) return Problem;
  if (std::string Problem = Layout(Facts); !Problem.empty()) return Problem;
  return Relocations(F, Facts);
}

}  // namespace

std::string ReadPe(const std::vector<uint8_t> &Bytes, PeFacts &Facts) {
  Facts = PeFacts{};
  File F{Bytes};
  if (F.Holds(0, 2) && Bytes[0] == 'V' && Bytes[1] == 'Z') return ReadTe(F, Facts);
  return ReadPe32(F, Facts);
}

std::string RunInPlaceProblem(const std::vector<uint8_t> &Bytes, const PeFacts &Facts) {
  if (Facts.Machine != 0x14C) return "not IA32";
  if (Facts.Subsystem != 11) return "not a boot-service driver";
  if (!Facts.Te) {
    // EXECUTABLE_IMAGE, 32BIT_MACHINE and DLL set, RELOCS_STRIPPED clear.
    if ((Facts.Characteristics & 0x2103) != 0x2102) return "characteristics";
    if (Facts.SectionAlignment != Facts.FileAlignment) return "the file is not its memory image";
    if (Facts.SizeOfImage > Bytes.size()) return "the image needs zero fill past the file";
  }
  for (const PeSection &S : Facts.Sections) {
    if (S.Rva != S.RawOffset) return "section " + S.Name + " would have to be moved";
    if (S.VirtualSize > S.RawSize) return "section " + S.Name + " needs zero fill";
  }
  for (unsigned Index : {0u, 1u, 9u}) {  // exports, imports, TLS
    if (Index < Facts.Directories.size() && Facts.Directories[Index].Size) return "a directory nothing serves";
  }
  const PeSection *Table =
      Facts.Directories.size() > 5 && Facts.Directories[5].Size ? Holding(Facts, Facts.Directories[5].Rva) : nullptr;
  bool Rebasable = false;
  for (const PeRelocation &R : Facts.Relocations) {
    if (R.Type == 0) continue;
    if (R.Type != 3) return "a relocation other than HIGHLOW";
    Rebasable = true;
    const PeSection *S = Holding(Facts, R.Rva);
    if (R.Rva < HeadersEnd(Facts) || !S || uint64_t{R.Rva} + 4 > S->Rva + Span(*S) || S == Table) {
      return "a relocation outside the image's code and data";
    }
    uint64_t At = OffsetOf(Facts, R.Rva);
    if (At > Bytes.size() || Bytes.size() - At < 4) return "a relocation outside the file";
  }
  if (!Rebasable) return "no HIGHLOW relocations";
  const PeSection *Entry = Holding(Facts, Facts.Entry);
  if (!Entry || !(Entry->Flags & 0x20000000)) return "entry point not in executable code";
  return {};
}

}  // namespace Oracle
