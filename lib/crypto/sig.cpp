/*
 * Computes a file signature: the file is run through MD5 in 8192-byte chunks, and the 16-byte
 * digest is folded into two 32-bit values, each the XOR of two big-endian words. Open, allocation
 * and read failures print "prefix: reason" to stderr and return false without touching the
 * outputs.
 */
#include "QVLib/Sig.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "lib/crypto/md5_context.h"

namespace QVLib::Sig {
namespace {

void Report(const char* prefix, int err) { std::fprintf(stderr, "%s: %s\n", prefix, std::strerror(err)); }

}  // namespace

bool CalcSign(const char* path, unsigned int& out1, unsigned int& out2) {
  constexpr size_t kChunk = 8192;
  // The "e" flag (a glibc extension) opens the file close-on-exec. A null path is reported as
  // EINVAL under the name "(null)".
  FILE* file = path != nullptr ? std::fopen(path, "rbe") : nullptr;
  if (file == nullptr) {
    Report(path != nullptr ? path : "(null)", path != nullptr ? errno : EINVAL);
    return false;
  }
  std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[kChunk]);
  if (!chunk) {
    Report("buffer", ENOMEM);
    std::fclose(file);
    return false;
  }
  crypto_detail::md5_context ctx;
  crypto_detail::md5_starts(&ctx);
  for (;;) {
    size_t n = std::fread(chunk.get(), 1, kChunk, file);
    if (n > 0) crypto_detail::md5_update(&ctx, chunk.get(), n);
    // A short read means either end of file or an error, and ferror tells the two apart. errno can
    // be 0 after a failed fread, hence the EIO fallback.
    if (n < kChunk) {
      if (std::ferror(file)) {
        Report("read", errno != 0 ? errno : EIO);
        std::fclose(file);
        return false;
      }
      break;
    }
  }
  std::fclose(file);
  unsigned char digest[16];
  crypto_detail::md5_finish(&ctx, digest);
  unsigned int w[4];
  for (int i = 0; i < 4; ++i) {
    const unsigned char* p = digest + 4 * i;
    // Digest bytes 0..3 become w[0] with byte 0 most significant, and so on for the other words.
    w[i] = (unsigned{p[0]} << 24) | (unsigned{p[1]} << 16) | (unsigned{p[2]} << 8) | unsigned{p[3]};
  }
  out1 = w[0] ^ w[1];
  out2 = w[2] ^ w[3];
  return true;
}

}  // namespace QVLib::Sig
