/*
 * Reads and edits INI-style profile text. Parse splits text into blank, comment, section-header
 * and entry lines, keeping each line's own content so an edit writes untouched lines back as they
 * were. Lookups use the first header of a section and search only up to the next header, comparing
 * names case-insensitively for ASCII and exactly for GBK byte pairs. ProfileEdit checks its
 * inputs, applies one change to the line list and joins every line with CRLF, keeping a leading
 * BOM. The file functions build on these: ReadProfileString fills a caller's buffer, and
 * WriteProfileStrings applies a batch of changes under a cross-process named mutex.
 */
#include "platform/profile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/fs.h"
#include "platform/named_mutex.h"

namespace qv::platform {
namespace {

// UTF-8 byte-order mark; Parse strips it and records it so ProfileEdit can write it back.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Trims only blanks and tabs; Parse has already removed the line end.
std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Lower-cases only A-Z by adding 32 ('A' 65 gives 'a' 97); every other byte is returned unchanged.
unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Case-insensitive for ASCII letters; a GBK lead byte (0x81-0xFE) and its
// trail byte are compared exactly, since the trail may look like a letter.
bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size();) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    // A trail byte such as 0x41 would fold equal to 0x61, so the pair is compared exactly. A lead
    // byte in the last position falls through to FoldAscii, which leaves bytes of 0x81 and up
    // unchanged.
    if (x >= 0x81 && x <= 0xFE && i + 1 < a.size()) {
      if (x != y || a[i + 1] != b[i + 1]) return false;
      i += 2;
      continue;
    }
    if (FoldAscii(x) != FoldAscii(y)) return false;
    ++i;
  }
  return true;
}

enum class Kind { kBlank, kComment, kSection, kEntry };

// Every view points into the text given to Parse, so a Line is valid only while that text lives.
struct Line {
  std::string_view content;  // without its line end
  Kind kind = Kind::kBlank;
  std::string_view name;     // section or key name
  std::string_view value;    // entry value, quotes removed
};

struct Parsed {
  bool bom = false;
  std::vector<Line> lines;
};

// A final line without a newline still counts, and text ending in '\n' yields no extra empty line,
// because the loop stops once pos reaches the end.
Parsed Parse(std::string_view text) {
  Parsed p;
  if (text.substr(0, kBom.size()) == kBom) {
    p.bom = true;
    text.remove_prefix(kBom.size());
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view content = text.substr(pos, end - pos);
    // Dropping one '\r' makes CRLF and LF files parse alike.
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;

    Line line;
    line.content = content;
    std::string_view s = Trim(content);
    if (s.empty()) {
      line.kind = Kind::kBlank;
    } else if (s[0] == '[') {
      line.kind = Kind::kSection;
      size_t close = s.find(']');
      // A header without ']' takes the rest of the line, so "[abc" names "abc"; text after ']' is
      // ignored, so "[ a ] x" names "a".
      line.name = Trim(s.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    } else if (s[0] == ';') {
      line.kind = Kind::kComment;
    } else {
      line.kind = Kind::kEntry;
      // The name ends at the first '=', so values may hold '=': "k = a=b" gives name "k" and value
      // "a=b".
      size_t eq = s.find('=');
      if (eq == std::string_view::npos) {
        line.name = s;  // a bare word is a key without value
      } else {
        line.name = Trim(s.substr(0, eq));
        std::string_view v = Trim(s.substr(eq + 1));
        // Quotes are removed only when both ends match: 'x' becomes x, but a value opening with a
        // double quote and closing with a single one is kept whole.
        if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) {
          v = v.substr(1, v.size() - 2);
        }
        line.value = v;
      }
    }
    p.lines.push_back(line);
  }
  return p;
}

// Index of the first header of `section`, or npos.
size_t FindSection(const Parsed& p, std::string_view section) {
  // Only the first header counts, so keys under a later duplicate header are never found or
  // edited.
  for (size_t i = 0; i < p.lines.size(); ++i) {
    if (p.lines[i].kind == Kind::kSection && NamesEqual(p.lines[i].name, section)) return i;
  }
  return std::string_view::npos;
}

// One past the last line of the section whose header is at `header`.
size_t SectionEnd(const Parsed& p, size_t header) {
  // For the last section this is p.lines.size().
  size_t i = header + 1;
  while (i < p.lines.size() && p.lines[i].kind != Kind::kSection) ++i;
  return i;
}

// Returns the first matching entry of the section; later duplicates are ignored.
size_t FindKey(const Parsed& p, size_t header, std::string_view key) {
  size_t end = SectionEnd(p, header);
  for (size_t i = header + 1; i < end; ++i) {
    if (p.lines[i].kind == Kind::kEntry && NamesEqual(p.lines[i].name, key)) return i;
  }
  return std::string_view::npos;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Gives every spelling of one file path the same name. A file that does not exist yet resolves
// through its directory, and the path is returned as given when even that fails.
std::string AbsolutePath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) != nullptr) return buf;
  std::string dir, base;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir = ".";
    base = path;
  } else {
    // "/x" splits into directory "/" and base "x".
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
  if (::realpath(dir.c_str(), buf) != nullptr) {
    std::string abs = buf;
    // realpath of "/" is "/", so no second slash is added.
    if (abs.back() != '/') abs += '/';
    return abs + base;
  }
  return path;
}

}  // namespace

// A bare key and "k=" both yield an empty string, which is distinct from nullopt for a missing
// section or key.
std::optional<std::string> ProfileLookup(std::string_view text, std::string_view section,
                                         std::string_view key) {
  Parsed p = Parse(text);
  size_t header = FindSection(p, section);
  if (header == std::string_view::npos) return std::nullopt;
  size_t line = FindKey(p, header, key);
  if (line == std::string_view::npos) return std::nullopt;
  return std::string(p.lines[line].value);
}

std::vector<std::string> ProfileSections(std::string_view text) {
  Parsed p = Parse(text);
  std::vector<std::string> out;
  for (const Line& l : p.lines) {
    if (l.kind != Kind::kSection) continue;
    // Duplicate headers are listed once, spelled as they first appear.
    bool seen = std::any_of(out.begin(), out.end(), [&](const std::string& s) { return NamesEqual(s, l.name); });
    if (!seen) out.emplace_back(l.name);
  }
  return out;
}

std::vector<std::string> ProfileKeys(std::string_view text, std::string_view section) {
  Parsed p = Parse(text);
  std::vector<std::string> out;
  size_t header = FindSection(p, section);
  if (header == std::string_view::npos) return out;
  size_t end = SectionEnd(p, header);
  // Only the first header's section is listed, and duplicate keys in it are kept in file order.
  for (size_t i = header + 1; i < end; ++i) {
    if (p.lines[i].kind == Kind::kEntry) out.emplace_back(p.lines[i].name);
  }
  return out;
}

std::optional<std::string> ProfileEdit(std::string_view text, std::string_view section, const char* key,
                                       const char* value) {
  // A section name with ']' or a line break would not read back as written: "a]b" becomes "[a]b]",
  // which parses as "a".
  if (Trim(section).empty() || section.find(']') != std::string_view::npos || HasLineBreak(section)) {
    return std::nullopt;
  }
  if (key != nullptr) {
    std::string_view k = key;
    std::string_view tk = Trim(k);
    // A key holding '=' or starting with '[' or ';' would parse back as another key, a header or a
    // comment.
    if (tk.empty() || k.find('=') != std::string_view::npos || HasLineBreak(k) || tk[0] == '[' || tk[0] == ';') {
      return std::nullopt;
    }
  }
  if (value != nullptr && HasLineBreak(value)) return std::nullopt;

  Parsed p = Parse(text);
  // Holds views into text, entry and header_line, all of which live until the result is built.
  std::vector<std::string_view> out;
  out.reserve(p.lines.size() + 3);
  for (const Line& l : p.lines) out.push_back(l.content);
  std::string entry;
  // Written with no blanks or quotes, so a value wrapped in matching quotes reads back without
  // them.
  if (key != nullptr && value != nullptr) entry = std::string(key) + "=" + value;
  std::string header_line = "[" + std::string(section) + "]";

  size_t header = FindSection(p, section);
  if (header == std::string_view::npos) {
    // This and the later unchanged returns give back the text as is; every other path rewrites all
    // line ends as CRLF.
    if (key == nullptr || value == nullptr) return std::string(text);  // nothing to remove
    out.push_back(header_line);
    out.push_back(entry);
  } else if (key == nullptr) {
    // Deletes the header and everything up to the next header, including comments and blank lines.
    out.erase(out.begin() + header, out.begin() + SectionEnd(p, header));
  } else {
    size_t line = FindKey(p, header, key);
    if (line != std::string_view::npos) {
      if (value == nullptr) {
        out.erase(out.begin() + line);
      } else {
        out[line] = entry;
      }
    } else if (value != nullptr) {
      // New keys go after the section's last non-blank line, so blank lines
      // separating it from the next section stay where they are.
      size_t at = SectionEnd(p, header);
      while (at > header + 1 && p.lines[at - 1].kind == Kind::kBlank) --at;
      out.insert(out.begin() + at, entry);
    } else {
      return std::string(text);
    }
  }

  std::string result;
  size_t total = p.bom ? kBom.size() : 0;
  // Each line gets two bytes for its CRLF.
  for (std::string_view l : out) total += l.size() + 2;
  result.reserve(total);
  if (p.bom) result += kBom;
  for (std::string_view l : out) {
    result += l;
    result += "\r\n";
  }
  return result;
}

// With section or key null, writes names separated by NULs plus a final NUL: "a", "b" give
// "a\0b\0\0" and return 4. With size 4 only "a\0" fits, followed by two NULs, and the return is 2.
size_t ReadProfileString(const std::string& path, const char* section, const char* key,
                         const char* default_value, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  // A missing or unreadable file counts as empty text, so lists come back empty and lookups use
  // the default.
  std::optional<std::string> text = ReadWholeFile(path);

  if (section == nullptr || key == nullptr) {
    std::vector<std::string> names;
    if (text) names = section == nullptr ? ProfileSections(*text) : ProfileKeys(*text, section);
    std::string list;
    for (const std::string& n : names) {
      list += n;
      list += '\0';
    }
    if (list.size() + 1 <= size) {
      std::memcpy(out, list.data(), list.size());
      out[list.size()] = '\0';
      // An empty list is written as two NULs when there is room.
      if (list.empty() && size >= 2) out[1] = '\0';
      return list.size();
    }
    if (size < 2) {
      out[0] = '\0';
      return 0;
    }
    std::memcpy(out, list.data(), size - 2);
    out[size - 2] = '\0';
    out[size - 1] = '\0';
    return size - 2;
  }

  std::string value;
  std::optional<std::string> found;
  if (text) found = ProfileLookup(*text, section, key);
  if (found) {
    value = std::move(*found);
  } else {
    // Only the default needs trimming here; Parse has already trimmed values found in the file.
    value = default_value == nullptr ? "" : default_value;
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  }
  // Cuts the value to size - 1 bytes and returns the number copied.
  size_t n = std::min(value.size(), size - 1);
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return n;
}

// Unlike ReadProfileString, a file that cannot be read gives nullopt rather than a default.
std::optional<std::string> ReadProfileValue(const std::string& path, std::string_view section,
                                            std::string_view key) {
  std::optional<std::string> text = ReadWholeFile(path);
  if (!text) return std::nullopt;
  return ProfileLookup(*text, section, key);
}

// A null key removes the whole section; a null value removes the key.
bool WriteProfileString(const std::string& path, const char* section, const char* key, const char* value) {
  if (section == nullptr) return false;
  return WriteProfileStrings(path, {ProfileChange{section, key, value}});
}

bool WriteProfileStrings(const std::string& path, const std::vector<ProfileChange>& changes) {
  if (path.empty()) return false;
  for (const ProfileChange& c : changes) {
    if (c.section == nullptr) return false;
  }
  // Serialise read-modify-write of this file across every process. Without
  // the mutex (no usable runtime folder) the write fails: unserialised
  // writers would silently lose each other's updates.
  NamedMutex lock;
  // The lock name comes from AbsolutePath, so writers reaching the same file by different paths
  // share one mutex.
  if (lock.Open("profile:" + AbsolutePath(path)) != 0 || lock.Lock() == LockResult::kFailed) return false;
  bool ok = false;
  std::optional<std::string> text = ReadWholeFile(path);
  struct stat st{};
  // A file that exists but cannot be read is never overwritten; one whose stat fails counts as
  // missing and is written from empty text.
  bool readable = text.has_value() || ::stat(path.c_str(), &st) != 0;  // missing is fine
  if (readable) {
    const std::string current = text.value_or(std::string());
    std::optional<std::string> next = current;
    // Each change edits the result of the one before; one rejected change stops the batch and
    // nothing is written.
    for (const ProfileChange& c : changes) {
      next = ProfileEdit(*next, c.section, c.key, c.value);
      if (!next) break;
    }
    // Text that did not change is not written and counts as success, as when deleting a key that
    // is not there.
    if (next) ok = *next == current ? true : WriteFileAtomically(path, *next);
  }
  lock.Unlock();
  return ok;
}

}  // namespace qv::platform
