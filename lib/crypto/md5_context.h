// The MD5 steps behind CMD5 (RFC 1321), shared inside the library by CMD5
// and the file signature, which digests a file chunk by chunk.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QVLib::crypto_detail {

struct md5_context {
  uint64_t total = 0;     // bytes hashed so far
  uint32_t state[4] = {};
  unsigned char buffer[64] = {};
};

void md5_starts(md5_context* ctx);
void md5_update(md5_context* ctx, const unsigned char* input, size_t length);
void md5_finish(md5_context* ctx, unsigned char digest[16]);

}  // namespace QVLib::crypto_detail
