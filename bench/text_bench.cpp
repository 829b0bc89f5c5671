// GB18030 <-> UTF-8 on 16 MiB of Chinese text: the bare iconv loop, the
// platform converter and the QVLib functions side by side; Base64 and
// EncodeQuery throughput on 16 MiB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QVLib/Base64.h"
#include "QVLib/Charset.h"
#include "QVLib/UrlEncode.h"
#include "platform/charset.h"
#include "testing/platform/iconv_baseline.h"

namespace {

// Sixteen MiB, 16 << 20 = 16777216 bytes: the target size of the GB18030 text and of the Base64
// and query inputs.
constexpr size_t kSize = 16u << 20;

// Writes one byte below 0x80 and three bytes otherwise, which covers every value passed here: the
// ideographs, 0xFF0C and 0x3002 all lie between 0x800 and 0xFFFF. For 0x3002 it appends E3 80 82.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Chinese prose: common ideographs in sentences of 8 to 23 characters ending
// in a full-width comma or stop, with an occasional ASCII number and line feed.
struct Texts {
  std::string gb18030;  // exactly kSize bytes
  std::string utf8;     // the same text in UTF-8
  Texts() {
    uint32_t seed = 12345;
    // A fixed seed and a linear congruential step make the text identical on every run; each call
    // advances the seed and returns it without its low 8 bits.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    std::string u;
    // Each generated ideograph takes three UTF-8 bytes and two GB18030 bytes, so 1.5 times kSize
    // of UTF-8 plus a 1024-byte margin yields at least kSize GB18030 bytes before the cut.
    while (u.size() < kSize * 3 / 2 + 1024) {
      uint32_t n = 8 + next() % 16;
      for (uint32_t i = 0; i < n; ++i) AppendUtf8(u, 0x4E00 + next() % 0x51A6);
      if (next() % 8 == 0) u += " 2014 ";
      AppendUtf8(u, next() % 3 ? 0xFF0C : 0x3002);
      if (next() % 16 == 0) u.push_back('\n');
    }
    qv::platform::Transcode(qv::platform::Charset::kUtf8, qv::platform::Charset::kGB18030, u, gb18030);
    // Cut to 16 MiB on a character boundary (every character here is 1 or 2 bytes).
    size_t i = 0;
    while (i < kSize) {
      // A lead byte below 0x80 is ASCII and takes one byte; any other lead byte starts a two-byte
      // character.
      size_t len = static_cast<unsigned char>(gb18030[i]) < 0x80 ? 1 : 2;
      // A two-byte character that would cross kSize is left out, so when its lead byte sits at
      // kSize - 1 the text ends one byte short of kSize.
      if (i + len > kSize) break;
      i += len;
    }
    gb18030.resize(i);
    // The UTF-8 side is converted back from the cut GB18030 text, so both members hold the same
    // characters.
    qv::platform::Transcode(qv::platform::Charset::kGB18030, qv::platform::Charset::kUtf8, gb18030, utf8);
  }
};

const Texts& GetTexts() {
  // Built once, on the first call, which each benchmark makes before its timed loop, so building
  // the 16 MiB text is never timed.
  static const Texts texts;
  return texts;
}

void BareLoop(benchmark::State& state, const char* from, const char* to, const std::string& in) {
  qv::platform::bench::BareIconv bare(from, to);
  // Twice the input covers both directions: two GB18030 bytes become three UTF-8 bytes (1.5
  // times), and UTF-8 shrinks on the way to GB18030.
  std::string buffer(in.size() * 2, '\0');
  for (auto _ : state) {
    size_t n = bare.Convert(in, buffer);
    // A zero count is taken as a failed conversion and marks the run as an error.
    if (n == 0) state.SkipWithError("iconv failed");
    benchmark::DoNotOptimize(n);
  }
  // Throughput counts input bytes, so the three converters of one direction are compared on the
  // same figure.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Gb18030ToUtf8_BareIconv(benchmark::State& state) { BareLoop(state, "GB18030", "UTF-8", GetTexts().gb18030); }
void BM_Utf8ToGb18030_BareIconv(benchmark::State& state) { BareLoop(state, "UTF-8", "GB18030", GetTexts().utf8); }

void BM_Gb18030ToUtf8_Platform(benchmark::State& state) {
  const std::string& in = GetTexts().gb18030;
  // Kept outside the loop, so every iteration converts into the same string, whereas the QVLib
  // runs below receive a new string each time.
  std::string out;
  for (auto _ : state) {
    qv::platform::Transcode(qv::platform::Charset::kGB18030, qv::platform::Charset::kUtf8, in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Utf8ToGb18030_Platform(benchmark::State& state) {
  const std::string& in = GetTexts().utf8;
  std::string out;
  for (auto _ : state) {
    qv::platform::Transcode(qv::platform::Charset::kUtf8, qv::platform::Charset::kGB18030, in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Gb18030ToUtf8_QVLib(benchmark::State& state) {
  const std::string& in = GetTexts().gb18030;
  for (auto _ : state) {
    std::string out = QVLib::Charset::GB18030ToUTF8(in);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Utf8ToGb18030_QVLib(benchmark::State& state) {
  const std::string& in = GetTexts().utf8;
  for (auto _ : state) {
    std::string out = QVLib::Charset::UTF8ToGB18030(in);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Base64Encode(benchmark::State& state) {
  // A copy of at most kSize bytes, made before timing.
  const std::string in = GetTexts().gb18030.substr(0, kSize);
  // Base64 takes 4 characters per 3 input bytes, rounded up, plus one spare byte: 16777216 bytes
  // need 5592406 groups, which is 22369624 characters.
  std::vector<char> out((in.size() + 2) / 3 * 4 + 1);
  for (auto _ : state) benchmark::DoNotOptimize(QVLib::Base64::Base64Encode(out.data(), in.data(), static_cast<int>(in.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Base64Decode(benchmark::State& state) {
  const std::string& gb = GetTexts().gb18030;
  // kSize / 4 * 3 = 12582912 raw bytes, a multiple of 3, which encode to exactly 16777216
  // characters with no padding.
  std::string in(kSize / 4 * 3, '\0');
  // The GB18030 text is repeated to fill it.
  for (size_t i = 0; i < in.size(); ++i) in[i] = gb[i % gb.size()];
  std::vector<char> text((in.size() + 2) / 3 * 4 + 1);
  QVLib::Base64::Base64Encode(text.data(), in.data(), static_cast<int>(in.size()));  // 16 MiB of text
  std::vector<char> out(in.size() + 3);
  for (auto _ : state) benchmark::DoNotOptimize(QVLib::Base64::Base64Decode(out.data(), text.data()));
  // Counts the encoded characters, which is the buffer size less its spare byte, so throughput is
  // measured on the 16 MiB of Base64 text read.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (text.size() - 1)));
}

void BM_EncodeQuery(benchmark::State& state) {
  const std::string in = GetTexts().utf8.substr(0, kSize);
  std::string out;
  for (auto _ : state) {
    QVLib::UrlEncode::EncodeQuery(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

}  // namespace

// Each direction lists the bare iconv floor first, then the platform converter, then the QVLib
// function.
BENCHMARK(BM_Gb18030ToUtf8_BareIconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030ToUtf8_Platform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gb18030ToUtf8_QVLib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGb18030_BareIconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGb18030_Platform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGb18030_QVLib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeQuery)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
