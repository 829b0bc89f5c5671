// ChangeBmpSkin on a 1920 x 1080 24-bit bitmap beside a bare loop doing the
// same per-pixel arithmetic inline (RGB to HSL, the recolouring rule, HSL to
// RGB, all in float), with no checks and no clamping.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "QVLib/Color.h"

namespace {

// Each 24-bit row is padded to a multiple of four bytes; 1920 × 3 = 5760 is already one, so
// kStride is 5760 here and rows sit back to back.
constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr size_t kStride = (kWidth * 3 + 3) & ~3u;

// The generator has a fixed seed, so every run and both benchmarks recolour the same random bytes.
std::vector<uint8_t> Picture() {
  std::vector<uint8_t> bits(kStride * kHeight);
  std::mt19937 rng(3);
  for (auto& b : bits) b = static_cast<uint8_t>(rng());
  return bits;
}

// Maps a hue offset, wrapped once into [0, 1], to one channel between m1 and m2. It rises over the
// first sixth, holds m2 up to one half, and falls back to m1 by two thirds.
float Hue(float m1, float m2, float h) {
  if (h < 0) h += 1;
  else if (h > 1) h -= 1;
  if (h < 1.0f / 6) return m1 + (m2 - m1) * 6 * h;
  if (h < 0.5f) return m2;
  if (h < 0.6666667f) return m1 + (m2 - m1) * (0.6666667f - h) * 6;
  return m1;
}

void BareLoop(uint8_t* bits, float H, float S, float L) {
  for (size_t y = 0; y < kHeight; ++y) {
    uint8_t* p = bits + y * kStride;
    for (size_t x = 0; x < kWidth; ++x, p += 3) {
      // Pure black pixels are left as they are.
      if ((p[0] | p[1] | p[2]) == 0) continue;
      // The bytes are in blue, green, red order; 0.003921569 is 1/255, so each channel becomes a
      // float in [0, 1].
      float b = p[0] * 0.003921569f, g = p[1] * 0.003921569f, r = p[2] * 0.003921569f;
      float mx = std::max({r, g, b}), mn = std::min({r, g, b});
      float l = (mx + mn) / 2, s = 0;
      if (mx != mn) {
        float d = mx - mn;
        s = l < 0.5f ? d / (mx + mn) : d / (2 - mx - mn);
      }
      // The target lightness shifts the pixel's lightness by a quarter of its distance from 0.5 (L
      // = 0.7 adds 0.05), and the target saturation shifts saturation by twice that distance. Both
      // are capped at 1.
      l = std::min(1.0f, l + (L - 0.5f) * 0.25f);
      s = std::min(1.0f, s + (S - 0.5f) * 2);
      // A result at or below zero is replaced by 0.1, not by zero.
      if (l <= 0) l = 0.1f;
      if (s <= 0) s = 0.1f;
      float m2 = l <= 0.5f ? l * (1 + s) : l + s - l * s, m1 = 2 * l - m2;
      // The target hue replaces the pixel's own hue. Red, green and blue read it a third of a turn
      // apart.
      p[2] = static_cast<uint8_t>(Hue(m1, m2, H - 0.6666667f) * 255);
      p[1] = static_cast<uint8_t>(Hue(m1, m2, H) * 255);
      p[0] = static_cast<uint8_t>(Hue(m1, m2, H + 0.6666667f) * 255);
    }
  }
}

void BM_ChangeBmpSkin(benchmark::State& state) {
  const std::vector<uint8_t> original = Picture();
  std::vector<uint8_t> bits;
  for (auto _ : state) {
    // The picture is restored outside the timing, so each timed call recolours the same untouched
    // bits.
    state.PauseTiming();
    bits = original;
    state.ResumeTiming();
    QVLib::DIBINFO dib(bits.data(), kWidth, kHeight, 24, nullptr);
    uint32_t a = 0, b = 0;
    QVLib::COLORREF skin = 0x2080E0, key = 0xFF00FF;
    QVLib::CColorOperate::ChangeBmpSkin(dib, a, skin, key, b);
    benchmark::DoNotOptimize(bits.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

void BM_BarePixelLoopBaseline(benchmark::State& state) {
  const std::vector<uint8_t> original = Picture();
  std::vector<uint8_t> bits;
  double h, s, l;
  // The skin colour is converted once, before the loop, so only the per-pixel work is timed.
  QVLib::CColorOperate::RGBtoHSL(0x2080E0, h, s, l);
  for (auto _ : state) {
    state.PauseTiming();
    bits = original;
    state.ResumeTiming();
    BareLoop(bits.data(), static_cast<float>(h), static_cast<float>(s), static_cast<float>(l));
    benchmark::DoNotOptimize(bits.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

BENCHMARK(BM_ChangeBmpSkin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePixelLoopBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
