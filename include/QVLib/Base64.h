// QVLib::Base64: Base64 with the standard alphabet (A-Z a-z 0-9 + /), "="
// padding and no line breaks, plain or with a repeating XOR key.
//
// Thread contract: any thread; no state. Ownership: the caller owns and sizes
// every buffer: an encoding of n bytes needs (n + 2) / 3 * 4 + 1 bytes; a
// decoding of a text of length m needs at most (m + 3) / 4 * 3 bytes and is
// not terminated.
#pragma once

#include <string>

#include "qv/export.h"

namespace QVLib::Base64 {

// Writes the encoding of `length` bytes and a NUL; returns the encoded length
// without the NUL, or -1 for a null pointer or a negative length.
QV_EXPORT int Base64Encode(char* out, const void* source, int length);
// The encoding of the bytes of a NUL-terminated text ("" for a null pointer).
QV_EXPORT std::string Base64Encode(const char* text);
// Returns the decoded length, or -1 for a null pointer or malformed text.
// Characters outside the alphabet are skipped; the text may hold several
// padded groups one after the other.
QV_EXPORT int Base64Decode(void* out, const char* text);

// Keyed forms: the bytes are XORed with the key's bytes (the key repeated from
// its start) before encoding / after decoding. A null pointer gives -1; an
// empty key leaves the bytes as they are.
QV_EXPORT int Base64Encode(char* out, const void* source, int length, const char* key);
QV_EXPORT int Base64Decode(void* out, const char* text, const char* key);

}  // namespace QVLib::Base64
