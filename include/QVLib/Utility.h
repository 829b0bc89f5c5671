// QVLib::utility: small helpers for numbers, sizes, hashing and index lists.
//
// Thread contract: any thread; no state. Results are owned by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv/export.h"

namespace QVLib::utility {

// True when every byte is a digit 0-9 (so also for "").
QV_EXPORT bool IsNumber(const std::string& text);

// Below 1 MiB "N KB" with the whole kibibytes (rounded down), otherwise
// "N.NN MB".
QV_EXPORT std::string FileSizeToString(uint32_t bytes);

// Multiplicative string hash (hash = hash * a + byte, a *= 378551, from hash 0
// and a 63689, 32-bit wrapping, bytes taken as signed), masked to 31 bits.
// The values are stored and compared by other components: never change it.
// A null pointer hashes to 0.
QV_EXPORT uint32_t PXHash(const char* text);

// start, start + 1, ..., start + count - 1 (empty for a count of 0 or below).
QV_EXPORT std::vector<int> MakeIndexVector(int start, int count);

}  // namespace QVLib::utility
