// Memzip on 1 MiB of text beside zlib's compress2/uncompress; Filezip
// packing and unpacking 200 files of 16 KiB beside a bare minizip loop doing
// the same work (no name checks, no staged files, no CRC check of its own).
#include <benchmark/benchmark.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>
#undef ZIP_OK  // minizip's (0); QVLib's is 4

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "QVLib/Zip.h"

namespace fs = std::filesystem;

namespace {

// Deterministic text from seven words drawn by a Mersenne Twister seeded with 42; the last word is
// cut so the result is exactly size bytes, and every call with the same size returns the same
// text.
std::string Text(size_t size) {
  std::string text;
  std::mt19937 rng(42);
  const char* words[] = {"calendar ", "lunar ", "festival ", "weather ", "note ", "solar term ", "\n"};
  while (text.size() < size) text += words[rng() % 7];
  text.resize(size);
  return text;
}

const std::string& MiB() {
  // One MiB, built once on first use and shared by the four in-memory benchmarks.
  static const std::string text = Text(1 << 20);
  return text;
}

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

void BM_MemzipCompress(benchmark::State& state) {
  // compressBound is zlib's worst-case compressed size for this input length, so the output buffer
  // can hold any result.
  std::vector<unsigned char> out(compressBound(MiB().size()));
  for (auto _ : state) {
    // The length is both in and out, so it is reset to the full buffer size before every call.
    unsigned long len = out.size();
    if (QVLib::Memzip::Compress(out.data(), len, Bytes(MiB()), MiB().size()) != QVLib::ZIP_OK) state.SkipWithError("");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MiB().size()));
}

void BM_ZlibCompress2Baseline(benchmark::State& state) {
  std::vector<unsigned char> out(compressBound(MiB().size()));
  for (auto _ : state) {
    uLongf len = out.size();
    // Level 6 is the level zlib uses for Z_DEFAULT_COMPRESSION.
    if (compress2(out.data(), &len, Bytes(MiB()), MiB().size(), 6) != Z_OK) state.SkipWithError("");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MiB().size()));
}

// A zlib stream of the 1 MiB text, made once per benchmark outside timing, so both decompression
// runs read the same input.
std::string Stream() {
  std::vector<unsigned char> out(compressBound(MiB().size()));
  uLongf len = out.size();
  compress2(out.data(), &len, Bytes(MiB()), MiB().size(), 6);
  return std::string(reinterpret_cast<char*>(out.data()), len);
}

void BM_MemzipUnCompress(benchmark::State& state) {
  const std::string stream = Stream();
  // Exactly the original size, which is what the stream expands to.
  std::vector<unsigned char> out(MiB().size());
  for (auto _ : state) {
    unsigned long len = out.size();
    if (QVLib::Memzip::UnCompress(out.data(), len, Bytes(stream), stream.size()) != QVLib::ZIP_OK) {
      state.SkipWithError("");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MiB().size()));
}

void BM_ZlibUncompressBaseline(benchmark::State& state) {
  const std::string stream = Stream();
  std::vector<unsigned char> out(MiB().size());
  for (auto _ : state) {
    uLongf len = out.size();
    if (uncompress(out.data(), &len, Bytes(stream), stream.size()) != Z_OK) state.SkipWithError("");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MiB().size()));
}

// 200 files of 16 KiB in a scratch folder of the benchmark.
struct Files {
  fs::path root;
  std::vector<std::string> paths;
  Files() {
    // A random number in the folder name keeps separate runs from sharing files.
    root = fs::temp_directory_path() / ("zip_bench." + std::to_string(std::random_device{}()));
    fs::create_directories(root / "src");
    for (int i = 0; i < 200; ++i) {
      paths.push_back((root / "src" / ("file" + std::to_string(i) + ".txt")).string());
      // Each file is the 16 KiB text without its first i bytes, so the 200 files differ and range
      // from 16384 down to 16185 bytes.
      std::ofstream(paths.back(), std::ios::binary) << Text(16 << 10).substr(static_cast<size_t>(i));
    }
  }
  // The folder and everything written into it are removed when the static instance is destroyed at
  // exit.
  ~Files() { fs::remove_all(root); }
};

Files& TheFiles() {
  static Files files;
  return files;
}

void BM_FilezipCompress(benchmark::State& state) {
  // The same archive path is used every iteration, so each pass packs over the previous archive.
  const std::string zip = (TheFiles().root / "q.zip").string();
  for (auto _ : state) {
    if (!QVLib::Filezip::Compress(TheFiles().paths, zip)) state.SkipWithError("compress failed");
  }
}

void BareCompress(const std::vector<std::string>& paths, const std::string& zip) {
  // APPEND_STATUS_CREATE starts a new archive at the path rather than adding to an existing one.
  zipFile zf = zipOpen64(zip.c_str(), APPEND_STATUS_CREATE);
  std::vector<char> buf(64 << 10);
  for (const std::string& path : paths) {
    zip_fileinfo zi{};
    // Only the file name is stored, with no folder part, and the file info is left zeroed.
    zipOpenNewFileInZip64(zf, fs::path(path).filename().c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                          Z_DEFAULT_COMPRESSION, 0);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) zipWriteInFileInZip(zf, buf.data(), static_cast<unsigned>(n));
    std::fclose(f);
    zipCloseFileInZip(zf);
  }
  zipClose(zf, nullptr);
}

void BM_MinizipCompressBaseline(benchmark::State& state) {
  const std::string zip = (TheFiles().root / "bare.zip").string();
  for (auto _ : state) BareCompress(TheFiles().paths, zip);
}

void BM_FilezipUnCompress(benchmark::State& state) {
  const std::string zip = (TheFiles().root / "in.zip").string();
  // The archive is packed by the bare loop before timing, so both unpack benchmarks read an
  // archive built the same way.
  BareCompress(TheFiles().paths, zip);
  const std::string out = (TheFiles().root / "out").string();
  for (auto _ : state) {
    std::vector<std::string> names;
    // The benchmark's argument, 0 or 1 from the registrations below, is passed as the last flag,
    // so both settings are measured.
    if (!QVLib::Filezip::UnCompress(zip, out, names, state.range(0) != 0)) state.SkipWithError("extract failed");
  }
}

void BM_MinizipUnCompressBaseline(benchmark::State& state) {
  const std::string zip = (TheFiles().root / "in.zip").string();
  BareCompress(TheFiles().paths, zip);
  const fs::path out = TheFiles().root / "bare_out";
  // The output folder is made once before timing; each pass overwrites the same 200 files.
  fs::create_directories(out);
  std::vector<char> buf(64 << 10);
  for (auto _ : state) {
    unzFile uf = unzOpen64(zip.c_str());
    // Walks the archive entry by entry until unzGoToNextFile reports that no further file exists.
    for (int s = unzGoToFirstFile(uf); s == UNZ_OK; s = unzGoToNextFile(uf)) {
      char name[512];
      unzGetCurrentFileInfo64(uf, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
      unzOpenCurrentFile(uf);
      // Entry names are the bare file names written by BareCompress, so each output lands directly
      // in bare_out.
      std::FILE* f = std::fopen((out / name).c_str(), "wb");
      int n;
      while ((n = unzReadCurrentFile(uf, buf.data(), static_cast<unsigned>(buf.size()))) > 0) {
        std::fwrite(buf.data(), 1, static_cast<size_t>(n), f);
      }
      std::fclose(f);
      unzCloseCurrentFile(uf);
    }
    unzClose(uf);
  }
}

// Each Memzip or Filezip benchmark is followed by its bare zlib or minizip counterpart.
BENCHMARK(BM_MemzipCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress2Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemzipUnCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompressBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilezipCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinizipCompressBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilezipUnCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinizipUnCompressBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
