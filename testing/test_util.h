// Small helpers every test may use: reading a whole file and counting the
// places a text occurs. Header-only, standard library only, so tests of any
// layer (platform included) can use them without linking anything of ours.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace qvtest {

// The whole file as bytes (no newline translation); empty when it is missing
// or cannot be read.
inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How often `part` occurs in `text`, counting from the end of each match
// (non-overlapping); 0 for an empty `part`.
inline size_t CountOf(std::string_view text, std::string_view part) {
  if (part.empty()) return 0;
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace qvtest
