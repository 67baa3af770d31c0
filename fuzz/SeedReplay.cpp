// The test build's driver of a fuzz harness: runs every seed of the given
// directories, then a fixed set of variants of each (cut short, a byte
// changed, a part repeated), under the test build's sanitizers. The same
// entry point runs under libFuzzer in the fuzz build (scripts/fuzz.sh).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size);

namespace {

void runOne(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::vector<std::string> variants(const std::string& seed) {
  std::vector<std::string> result;
  const size_t size = seed.size();
  for (size_t cut : {size / 4, size / 2, size - size / 8}) {
    if (cut < size) result.push_back(seed.substr(0, cut));
  }
  for (size_t at : {size / 3, size / 2, (2 * size) / 3}) {
    if (at < size) {
      for (char byte : {'\0', '\n', '.', '-', '\xff'}) {
        std::string changed = seed;
        changed[at] = byte;
        result.push_back(changed);
      }
    }
  }
  result.push_back(seed + seed.substr(size / 2));
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> seeds;
  for (int i = 1; i < argc; ++i) {
    if (fs::is_directory(argv[i])) {
      for (const auto& entry : fs::directory_iterator(argv[i])) {
        if (entry.is_regular_file()) seeds.push_back(entry.path());
      }
    } else {
      seeds.emplace_back(argv[i]);
    }
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds given\n");
    return 1;
  }
  size_t runs = 0;
  for (const fs::path& path : seeds) {
    std::ifstream file(path, std::ios::binary);
    const std::string seed((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    runOne(seed);
    ++runs;
    for (const std::string& variant : variants(seed)) {
      runOne(variant);
      ++runs;
    }
  }
  std::printf("%zu seeds, %zu runs\n", seeds.size(), runs);
  return 0;
}
