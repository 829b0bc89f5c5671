// QVLib::Entrypt: MD5 text digests and a reversible in-place byte scrambler
// with two fixed keys, for small pieces of data the product keeps or sends.
//
// Thread contract: any thread; no state. The scrambler is obfuscation, not
// encryption: anyone with this library can reverse it.
#pragma once

#include <cstddef>
#include <string>

#include "qv/export.h"

namespace QVLib::Entrypt {

// CMD5::ToString of the digest of the bytes.
QV_EXPORT std::string GenerateMD5(const void* data, size_t length);
// The same string; also CMD5::ToInt of the digest into out1 and out2.
QV_EXPORT std::string GenerateMD5(const void* data, size_t length, int& out1, int& out2);

// Scrambles `length` bytes in place when mode is 0; other modes leave the
// buffer unchanged.
QV_EXPORT void Encrypt(void* buffer, size_t length, int mode);
// The exact inverse of Encrypt for the same length and mode 0.
QV_EXPORT void Decrypt(void* buffer, size_t length, int mode);

}  // namespace QVLib::Entrypt
