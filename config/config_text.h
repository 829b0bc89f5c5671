// Text forms of configuration values and the INI parser of the cache.
//
// Thread contract: any thread; no state.
//
// Numbers are written and read without the process locale (a host that calls
// setlocale must not write "1,500000"): int and unsigned in decimal, double
// with six decimals as "%f" writes it in the C locale, bool as "1" or "0".
// Reading takes the longest leading decimal number after blanks, 0 when there
// is none; integers that do not fit are clamped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::config {

std::string IntText(int value);
std::string UIntText(unsigned int value);
std::string DoubleText(double value);
inline std::string BoolText(bool value) { return value ? "1" : "0"; }

// Leading decimal integer, clamped to the int range.
int ParseInt(std::string_view text);
// Leading decimal integer read in 64 bits (clamped to that range), then cut to
// its low 32 bits: "4294967297" gives 1, "-1" gives 4294967295.
unsigned int ParseUInt(std::string_view text);

enum class NumberRange { kInRange, kOverflow, kUnderflow };
// Leading decimal number ("1.5e3", ".5", "-2"); no hexadecimal, "inf" or
// "nan". 0 when there is none. Out of range: +-HUGE_VAL for an overflow, 0 for
// an underflow, told apart by `range` when given.
double ParseDouble(std::string_view text, NumberRange* range = nullptr);

// Cache key of (section, key): section + "--" + key, lower-cased (double-byte
// characters untouched), so sections and keys are case-insensitive.
std::string CacheKey(std::string_view section, std::string_view key);

// The parser of configuration files, one for loading the whole cache and for
// refreshing one key:
//  - a UTF-8 byte-order mark at the start is skipped; lines end at LF and
//    each line is trimmed of blanks, tabs, CR and LF;
//  - lines of two characters or fewer are ignored;
//  - "[name]" makes `name` the current section (the empty section before the
//    first header);
//  - any other line holding "=" is an entry: key before the first "=", value
//    after it, neither trimmed again; other lines are ignored (a ';' has no
//    special meaning).
// Within one file the first entry of a cache key counts, as the profile
// writer changes the first one: a value written over a duplicated key is what
// is read back.
using IniVisitor = std::function<void(const std::string& cache_key, std::string_view value)>;
void ParseIni(std::string_view text, const IniVisitor& visit);

// Adds the entries of `text` to `cache`, replacing what an earlier file put
// there; within `text` the first entry of a key wins.
void MergeIni(std::string_view text, std::map<std::string, std::string>* cache);

// The value of `cache_key` in `text` (its first entry), nullopt when absent.
std::optional<std::string> LookupIni(std::string_view text, const std::string& cache_key);

}  // namespace qv::config
