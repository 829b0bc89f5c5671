// QVLib::UserId: the user identity file "qvmainx.dat" in the program
// directory, holding the user id and the installation source.
//
// File format: user id, one CR (0x0D), installation source, one CR; no line
// feed. The user id is a decimal number; a first field that does not start
// with a number of at least 1 counts as no user id.
//
// Thread contract: any thread; every function takes one process-wide lock.
// Other processes writing the file are not locked out.
//
// Caching: each value is cached on its first successful read and the cache
// is never refreshed, not even by SetUserID / SetInstallSRC: a process that
// has read a value keeps returning it until it restarts. The cache keeps what
// the first reader's buffer could hold (at most 127 bytes of id and 255 of
// source).
//
// Buffers: results are copied as at most size - 1 bytes and a NUL.
#pragma once

#include <cstddef>
#include <string>

#include "qv/export.h"

namespace QVLib::UserId {

// The identity file's full path; creates the file empty when it is missing.
// Always true.
QV_EXPORT bool GetUserFilePath(char* buffer, size_t size);

// The user id; false and an empty buffer when there is none.
QV_EXPORT bool GetUserID(char* buffer, size_t size);
// The same through a 128-byte buffer; "" when there is none.
QV_EXPORT std::string GetUserID();

// The installation source; false and an empty buffer when there is none.
QV_EXPORT bool GetInstallSRC(char* buffer, size_t size);

// Rewrites the file with `id` and the current installation source. Refuses
// (false) an id that is empty after trimming whitespace; true when the file
// was written.
QV_EXPORT bool SetUserID(const char* id);
// Rewrites the file with the current user id (at most 63 bytes of it) and
// `source`; true when the file was written.
QV_EXPORT bool SetInstallSRC(const char* source);

}  // namespace QVLib::UserId
