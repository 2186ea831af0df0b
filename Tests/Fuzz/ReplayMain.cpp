// Runs fuzz inputs through the fuzz target's checks without libFuzzer: every file named,
// and every file in every folder named. Any broken invariant aborts with its report.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);

int main(int Argc, char **Argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> Inputs;
  for (int I = 1; I < Argc; ++I) {
    fs::path Path = Argv[I];
    if (fs::is_directory(Path)) {
      for (const fs::directory_entry &Entry : fs::directory_iterator(Path)) {
        if (Entry.is_regular_file()) Inputs.push_back(Entry.path());
      }
    } else if (fs::is_regular_file(Path)) {
      Inputs.push_back(Path);
    } else {
      std::fprintf(stderr, "no such input: %s\n", Argv[I]);
      return 2;
    }
  }
  if (Inputs.empty()) {
    std::fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", Argv[0]);
    return 2;
  }
  std::sort(Inputs.begin(), Inputs.end());
  for (const fs::path &Path : Inputs) {
    std::ifstream In(Path, std::ios::binary);
    std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s (%zu bytes)\n", Path.c_str(), Bytes.size());
    LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
  }
  std::printf("%zu inputs replayed, every invariant held\n", Inputs.size());
  return 0;
}
