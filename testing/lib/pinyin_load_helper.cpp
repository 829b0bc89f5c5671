// Test helper: a fresh process, so that the dictionary starts unread.
//   pinyin_load_helper DICT CODE...
// With no dictionary in the program directory ($QV_APP_DIR), four threads
// look up the first CODE at once; then DICT is copied into the program
// directory and four threads look it up at once (one of them reads the file);
// then every CODE is looked up; then the dictionary is deleted and the first
// CODE looked up again. CODE is the two GBK bytes in hex ("D5C5").
// Prints "<missing> | <first load> | <lookups> | <after delete>", each lookup
// as "<result>:<text>" (text "" when nothing was copied).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Pinyin.h"

namespace {

std::string Lookup(unsigned short code) {
  char out[8] = "";
  int len = QVLib::utility::ChToPinyin(code, out, sizeof out);
  return std::to_string(len) + ":" + (len >= 0 ? out : "");
}

std::string Concurrently(unsigned short code) {
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s, code] { s = Lookup(code); });
  for (auto& t : threads) t.join();
  std::string line;
  for (auto& s : seen) line += (line.empty() ? "" : " ") + s;
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::vector<unsigned short> codes;
  for (int i = 2; i < argc; ++i) {
    unsigned long bytes = std::strtoul(argv[i], nullptr, 16);
    codes.push_back(static_cast<unsigned short>((bytes >> 8) | (bytes & 0xFF) << 8));
  }
  std::string dict = std::string(std::getenv("QV_APP_DIR")) + "/hanzi_pinyin.dict";
  std::string out = Concurrently(codes[0]) + " | ";
  std::filesystem::copy_file(argv[1], dict, std::filesystem::copy_options::overwrite_existing);
  out += Concurrently(codes[0]) + " |";
  for (unsigned short code : codes) out += " " + Lookup(code);
  std::filesystem::remove(dict);
  out += " | " + Lookup(codes[0]);
  std::printf("%s", out.c_str());
  return 0;
}
