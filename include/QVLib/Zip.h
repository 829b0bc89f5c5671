// QVLib compression wrappers: Memzip compresses and decompresses one zlib
// stream in memory; Filezip packs files into a zip archive and unpacks an
// archive (a file or bytes in memory) into a folder.
//
// Thread contract: any thread; no shared state. Two extractions never share
// a temporary folder (each makes its own).
// Ownership: all buffers and lists belong to the caller.
//
// Extraction is safe against hostile archives: an entry whose name would
// leave the target folder ("..", an absolute name, a drive letter; "\" counts
// as a separator except as the second byte of a double-byte character) fails
// the extraction; entries become plain files and folders only (never links,
// and stored permission bits such as set-uid are not applied; files get the
// permissions of a new file); encrypted entries fail; an entry must give
// exactly its declared size and CRC. A file is written beside its final name
// and renamed over it only when complete, so a failed entry leaves an
// existing file of that name as it was.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "qv/export.h"

namespace QVLib {

// The values are part of the interface: success is 4, not 0. minizip's
// zip.h defines ZIP_OK (0) as a macro: code that includes both must #undef
// it after including zip.h.
enum ZIP_RESULT {
  ZIP_MEM_ERROR = 0,   // zlib ran out of memory
  ZIP_DATA_ERROR = 1,  // damaged or truncated stream, or one needing a preset dictionary
  ZIP_BUF_ERROR = 2,   // the output buffer is too small
  ZIP_FAILED = 3,      // anything else (null buffers included)
  ZIP_OK = 4,
};

namespace Memzip {

// One zlib stream at level 6. `out_len` is the capacity on entry and the
// bytes written on success (0 on failure).
QV_EXPORT ZIP_RESULT Compress(unsigned char* out, unsigned long& out_len, const unsigned char* in,
                              unsigned long in_len);
// Decompresses one whole zlib stream (bytes after its end are ignored).
QV_EXPORT ZIP_RESULT UnCompress(unsigned char* out, unsigned long& out_len, const unsigned char* in,
                                unsigned long in_len);

}  // namespace Memzip

namespace Filezip {

// Creates the archive `zip_path` holding each file under its bare name
// (after the last "/" or "\"), in list order. The archive is written beside
// `zip_path` and renamed over it only when every file was added and the
// archive closed cleanly; on failure an existing archive is left as it was.
QV_EXPORT bool Compress(const std::vector<std::string>& files, const std::string& zip_path);

// Extracts every entry, in archive order, below `target_dir` (folders are
// created as needed) and appends each extracted entry's stored name to
// `names`. Stops at the first entry that fails and returns false; entries
// extracted before stay. With `through_temp`, each entry is first extracted
// into a private folder (mode 0700, made with a unique name in the
// temporary folder, else in <program dir>/temp/UnCompress/) and then moved
// into place; a failed move is a failed entry; the private folder is
// removed at the end.
QV_EXPORT bool UnCompress(const std::string& zip_path, const std::string& target_dir,
                          std::vector<std::string>& names, bool through_temp);
// The same for an archive held in memory (`size` bytes at `data`).
QV_EXPORT bool UnCompress(const void* data, size_t size, const std::string& target_dir,
                          std::vector<std::string>& names, bool through_temp);

}  // namespace Filezip
}  // namespace QVLib
