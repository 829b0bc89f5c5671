// Pinyin lookup over hanzi_pinyin.dict. The dictionary becomes one flat
// table indexed by the 16-bit character code: 64 Ki slots of 8 bytes each
// (512 KiB), so a lookup is one index and no allocation.
#include "QVLib/Pinyin.h"

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QVLib/Dir.h"

namespace QVLib::utility {
namespace {

// Longer paths are refused before the dictionary is opened.
constexpr size_t kMaxPathChars = 259;
constexpr const char kDictName[] = "hanzi_pinyin.dict";

// One NUL-terminated reading per code; an empty slot means "no reading".
using Reading = std::array<char, kMaxPinyinLetters + 1>;
struct Table {
  // A character's first byte is the low half of its index, so bytes 0xB0 0xA1 map to slot 0xA1B0;
  // a zeroed slot has no reading.
  std::vector<Reading> slots = std::vector<Reading>(65536, Reading{});
};

std::mutex g_load_lock;
std::unique_ptr<Table> g_table;        // written once, under g_load_lock
// Readers need only this pointer. It is stored with release after Parse has filled the table, and
// g_table keeps that table alive.
std::atomic<const Table*> g_loaded{};  // published after the table is full

// Asking for one byte beyond the cap makes an oversized file show up as a count over the cap. A
// short read at end of file sets only failbit, so it still succeeds.
bool ReadCapped(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->resize(kMaxPinyinDictBytes + 1);
  in.read(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  if (in.bad()) return false;
  size_t got = static_cast<size_t>(in.gcount());
  if (got > kMaxPinyinDictBytes) return false;
  bytes->resize(got);
  return true;
}

// ASCII bytes are skipped one at a time; the first byte at or above 0x80 starts an entry, and
// parsing then resumes after the next line feed. Later entries overwrite earlier ones, but one
// with no lower-case letters leaves the slot as it was.
void Parse(const std::string& data, Table* table) {
  const size_t n = data.size();
  size_t i = 0;
  while (i < n) {
    auto lead = static_cast<unsigned char>(data[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (i + 1 < n) {
      unsigned code = lead | static_cast<unsigned>(static_cast<unsigned char>(data[i + 1])) << 8;
      Reading reading{};
      size_t len = 0;
      // Letters start after one separator byte of any value and stop at the first byte outside
      // a-z, such as a tone digit or CR; letters beyond kMaxPinyinLetters are dropped.
      for (size_t j = i + 3; j < n && data[j] >= 'a' && data[j] <= 'z'; ++j) {
        if (len < kMaxPinyinLetters) reading[len++] = data[j];
      }
      if (len > 0) table->slots[code] = reading;
    }
    size_t eol = data.find('\n', i);
    i = eol == std::string::npos ? n : eol + 1;
  }
}

// A failed load stores nothing, so later calls retry until the file is readable; once loaded, the
// file is never read again. The second check under the lock keeps two threads from both parsing.
const Table* Dictionary() {
  if (const Table* t = g_loaded.load(std::memory_order_acquire)) return t;
  std::lock_guard<std::mutex> lock(g_load_lock);
  if (const Table* t = g_loaded.load(std::memory_order_relaxed)) return t;
  std::string path = Dir::GetQVPath(Dir::PATH_APP);
  if (path.empty()) return nullptr;
  path += kDictName;
  std::string data;
  if (path.size() > kMaxPathChars || !ReadCapped(path, &data)) return nullptr;
  auto table = std::make_unique<Table>();
  Parse(data, table.get());
  g_table = std::move(table);
  g_loaded.store(g_table.get(), std::memory_order_release);
  return g_table.get();
}

// The stored reading of `code`, or null.
const char* Lookup(unsigned code) {
  const Table* t = Dictionary();
  if (t == nullptr || t->slots[code][0] == '\0') return nullptr;
  return t->slots[code].data();
}

// Calls `each(reading, length)` for every Chinese character of `text` that
// has a reading, in order, until it returns false. ASCII bytes are skipped;
// a lead byte without a following byte ends the text.
template <typename Each>
void ForEachReading(const char* text, Each each) {
  const Table* t = Dictionary();
  if (t == nullptr) return;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    if (p[1] == 0) return;
    const Reading& reading = t->slots[p[0] | p[1] << 8];
    p += 2;
    // Characters with an empty slot still consume both bytes but produce no callback.
    if (reading[0] != '\0' && !each(reading.data(), static_cast<int>(std::strlen(reading.data())))) return;
  }
}

// Only haystack capitals are folded, so a needle containing capitals never matches. The first
// match decides: with refuse_at_one, a match at index 1 returns -1 without searching further.
// at_end is only ever set, never cleared.
int Find(const char* haystack, const char* needle, bool& at_end, bool refuse_at_one) {
  if (haystack == nullptr || needle == nullptr || *needle == '\0') return -1;
  const size_t hay_len = std::strlen(haystack);
  const size_t needle_len = std::strlen(needle);
  for (size_t start = 0; start + needle_len <= hay_len; ++start) {
    size_t k = 0;
    for (; k < needle_len; ++k) {
      char c = haystack[start + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != needle[k]) break;
    }
    if (k < needle_len) continue;
    if (refuse_at_one && start == 1) return -1;
    if (start + needle_len == hay_len) at_end = true;
    return static_cast<int>(start);
  }
  return -1;
}

}  // namespace

int ChToPinyin(unsigned short& ch, char* out, int size) {
  if (out == nullptr || size <= 0) return -1;
  const char* reading = Lookup(ch);
  if (reading == nullptr) return -1;
  // Copies at most size - 1 bytes so the NUL fits: size 3 with reading zhang gives zh and returns
  // 2.
  size_t len = std::min(std::strlen(reading), static_cast<size_t>(size - 1));
  std::memcpy(out, reading, len);
  out[len] = '\0';
  return static_cast<int>(len);
}

char* ChStringToPinyin(char* out, const char* text, int size) {
  if (out == nullptr || size <= 0) return out;
  out[0] = '\0';
  if (text == nullptr) return out;
  size_t used = 0;
  const auto room = static_cast<size_t>(size);
  ForEachReading(text, [&](const char* reading, int len) {
    // Each reading is copied with its NUL, which keeps out terminated; the first reading that
    // would overrun ends the walk.
    if (used + static_cast<size_t>(len) + 1 > room) return false;
    std::memcpy(out + used, reading, static_cast<size_t>(len) + 1);
    used += static_cast<size_t>(len);
    return true;
  });
  return out;
}

char* GetFirstLetter(char* out, const char* text, int* offsets, int size) {
  if (out == nullptr || offsets == nullptr || size <= 0) return out;
  out[0] = '\0';
  int letters = 0;
  int previous_len = 0;
  if (text != nullptr) {
    ForEachReading(text, [&](const char* reading, int len) {
      // Needs room for the new letter and the NUL. offsets[k] is where reading k starts in the
      // joined pinyin: readings zhang and san give 0 and 5, then the 0 terminator.
      if (letters + 2 > size) return false;
      offsets[letters] = letters == 0 ? 0 : offsets[letters - 1] + previous_len;
      out[letters++] = reading[0];
      out[letters] = '\0';
      previous_len = len;
      return true;
    });
  }
  offsets[letters] = 0;
  return out;
}

int FindString(const char* haystack, const char* needle, bool& at_end) {
  return Find(haystack, needle, at_end, false);
}

int FindPinyin(const char* haystack, const char* needle, bool& at_end) {
  return Find(haystack, needle, at_end, true);
}

}  // namespace QVLib::utility
