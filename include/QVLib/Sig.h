// QVLib::Sig: a file signature of two 32-bit numbers built from the file's
// MD5 digest.
//
// Thread contract: any thread; no state.
#pragma once

#include "qv/export.h"

namespace QVLib::Sig {

// Reads the file (binary, in chunks of 8192 bytes) and, with its digest read
// as four big-endian words w1..w4, returns out1 = w1 ^ w2 and out2 = w3 ^ w4.
// False when the file cannot be opened, the chunk buffer cannot be had or a
// read fails; the reason goes to standard error as "<path>: <reason>",
// "buffer: <reason>" or "read: <reason>". The outputs are then unchanged.
QV_EXPORT bool CalcSign(const char* path, unsigned int& out1, unsigned int& out2);

}  // namespace QVLib::Sig
