// ChStringToPinyin on 1 KiB of Chinese text (512 characters of GB2312's
// first level) beside the bare loop it has to compete with: a flat table of
// 65,536 readings indexed by the character code, filled from the same
// dictionary (a copy beside the benchmark, in its program directory).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QVLib/Dir.h"
#include "QVLib/Pinyin.h"

namespace {

using Reading = std::array<char, 8>;

std::string Dictionary() {
  std::ifstream in(QVLib::Dir::GetQVPath(QVLib::Dir::PATH_APP) + "hanzi_pinyin.dict", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bare table: one slot per code, the reading's letters NUL-terminated.
std::vector<Reading> FlatTable() {
  std::vector<Reading> table(65536, Reading{});
  std::istringstream lines(Dictionary());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < 4 || static_cast<unsigned char>(line[0]) < 0x80) continue;
    unsigned code = static_cast<unsigned char>(line[0]) | static_cast<unsigned char>(line[1]) << 8;
    size_t n = 0;
    for (size_t i = 3; i < line.size() && n < 7 && line[i] >= 'a' && line[i] <= 'z'; ++i) table[code][n++] = line[i];
  }
  return table;
}

// 512 characters of the first level (rows B0-D7), which all have a reading.
std::string Text() {
  std::string text;
  unsigned seed = 7;
  while (text.size() < 1024) {
    seed = seed * 1103515245u + 12345u;
    text.push_back(static_cast<char>(0xB0 + (seed >> 8) % 0x28));
    text.push_back(static_cast<char>(0xA1 + (seed >> 16) % 0x5E));
  }
  return text;
}

void BM_ChStringToPinyin(benchmark::State& state) {
  const std::string text = Text();
  std::vector<char> out(8192);
  for (auto _ : state) {
    QVLib::utility::ChStringToPinyin(out.data(), text.c_str(), static_cast<int>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  if (std::strlen(out.data()) < 1024) state.SkipWithError("dictionary not found");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_FlatTableBaseline(benchmark::State& state) {
  const std::vector<Reading> table = FlatTable();
  const std::string text = Text();
  std::vector<char> out(8192);
  for (auto _ : state) {
    size_t used = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.c_str());
    while (*p != 0) {
      if (*p < 0x80) {
        ++p;
        continue;
      }
      if (p[1] == 0) break;
      const Reading& r = table[p[0] | p[1] << 8];
      size_t len = std::strlen(r.data());
      if (used + len + 1 > out.size()) break;
      std::memcpy(out.data() + used, r.data(), len + 1);
      used += len;
      p += 2;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ChStringToPinyin);
BENCHMARK(BM_FlatTableBaseline);

}  // namespace

BENCHMARK_MAIN();
