/*
 * Wraps the SQLite C API in classes that throw on failure. CppSQLite3DB owns one connection and
 * either runs SQL at once or returns a compiled CppSQLite3Statement that can be bound and run
 * repeatedly. CppSQLite3Query walks the rows of a stepped statement: it finalizes a statement it
 * owns, and only resets one lent by a CppSQLite3Statement. CppSQLite3Table holds a whole
 * sqlite3_get_table result and a current row. Copying a query, table or statement moves the handle
 * and empties the source. Errors throw CppSQLite3Exception with the message "NAME[code]: detail".
 */
#include "QVLib/SQLite3.h"

#include <sqlite3.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"

namespace QVLib::SQLITE3 {
namespace {

// Indexed by SQLite's primary result codes 0 through 27, so the order must follow their numeric
// values. errorCodeAsString checks that range before indexing.
const char* const kCodeNames[] = {
    "SQLITE_OK",       "SQLITE_ERROR",    "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
    "SQLITE_BUSY",     "SQLITE_LOCKED",   "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
    "SQLITE_IOERR",    "SQLITE_CORRUPT",  "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
    "SQLITE_PROTOCOL", "SQLITE_EMPTY",    "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
    "SQLITE_MISMATCH", "SQLITE_MISUSE",   "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
    "SQLITE_RANGE",    "SQLITE_NOTADB",   "SQLITE_NOTICE",
};

// The layer's own errors. Kept out of line so that the checks guarding every
// call stay small enough to inline.
[[noreturn]] __attribute__((noinline, cold)) void ThrowLayer(const char* detail) {
  // Uses the layer's own code, CPPSQLITE_ERROR, rather than a SQLite code.
  throw CppSQLite3Exception(CPPSQLITE_ERROR, detail);
}

// Throws with the connection's current message (SQLite's own detail text).
[[noreturn]] void ThrowSQLite(int code, sqlite3* db) {
  // Without a connection there is no per-connection message, so the generic text for the code is
  // used instead.
  throw CppSQLite3Exception(code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

// Strict UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool IsUtf8(const unsigned char* s) {
  // Walks the string one sequence at a time until the NUL. Lead bytes C0, C1 and F5 to FF are
  // rejected outright, as are stray continuation bytes.
  while (*s != 0) {
    unsigned c = *s;
    int extra;
    unsigned min;
    if (c < 0x80) {
      ++s;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, min = 0x10000;
    } else {
      return false;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 1, 2 or 3
    // continuation bytes. For "é" (C3 A9), 0x03 becomes (0x03<<6)|0x29 = 0xE9.
    unsigned cp = c & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
      // A NUL fails this test, so a truncated sequence stops here and never reads past the end of
      // the string.
      if ((s[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i] & 0x3F);
    }
    // The minimum rejects overlong forms. For example, E0 80 80 decodes to 0, which is below
    // 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    s += extra + 1;
  }
  return true;
}

// The SQLite 2 binary-to-text encoding. out needs 2 + n + 3n/254 + 1 bytes
// (one offset byte, at most that many escapes, the NUL).
int EncodeBinary(const unsigned char* in, int n, unsigned char* out) {
  // Empty input still gets a nonzero offset byte. DecodeBinary then reads "x" followed by NUL as
  // zero bytes.
  if (n <= 0) {
    out[0] = 'x';
    out[1] = 0;
    return 1;
  }
  int cnt[256] = {};
  for (int i = 0; i < n; ++i) cnt[in[i]]++;
  // Picks the offset e that leaves the fewest bytes needing an escape. A byte needs one when
  // in[i]-e is 0, 1 or a quote, that is when in[i] is e, e+1 or e+'\''. The offset byte itself
  // skips 0, which would read as empty text, and skips the quote.
  int best = n + 1, e = 0;
  // best starts at n+1, so the first candidate is always taken. The search stops early once some
  // offset needs no escapes.
  for (int i = 1; i < 256; ++i) {
    if (i == '\'') continue;
    int sum = cnt[i] + cnt[(i + 1) & 0xFF] + cnt[(i + '\'') & 0xFF];
    if (sum < best) {
      best = sum;
      e = i;
      if (best == 0) break;
    }
  }
  int j = 0;
  out[j++] = static_cast<unsigned char>(e);
  for (int i = 0; i < n; ++i) {
    // The subtraction wraps modulo 256. For the single byte 0x05, offset 1 needs no escapes, so
    // the output is 0x01 0x04 followed by NUL, and the function returns 2.
    unsigned char c = static_cast<unsigned char>((in[i] - e) & 0xFF);
    // The three byte values that could end the text, be confused with the escape marker, or break
    // a quoted literal are each written as 1 followed by 1, 2 or 3.
    if (c == 0 || c == 1 || c == '\'') {
      out[j++] = 1;
      out[j++] = static_cast<unsigned char>(c == 0 ? 1 : c == 1 ? 2 : 3);
    } else {
      out[j++] = c;
    }
  }
  out[j] = 0;
  return j;
}

// Decodes in place-safe (out may equal in). -1 on an escape that is not
// followed by 1, 2 or 3. Empty text decodes to nothing.
int DecodeBinary(const unsigned char* in, unsigned char* out) {
  // The first byte is the offset, and a zero there means empty text. Output never overtakes input,
  // because each output byte consumes at least one input byte after the offset byte.
  int e = *in;
  if (e == 0) return 0;
  ++in;
  int i = 0;
  int c;
  while ((c = *in++) != 0) {
    if (c == 1) {
      // An escape at the very end of the text reads the NUL as its follower, which gives -1.
      c = *in++;
      if (c == 1)
        c = 0;
      else if (c == 2)
        c = 1;
      else if (c == 3)
        c = '\'';
      else
        return -1;
    }
    // Adds the offset back modulo 256, which undoes the subtraction in EncodeBinary.
    out[i++] = static_cast<unsigned char>((c + e) & 0xFF);
  }
  return i;
}

// Rows changed by the statement(s) just run. SQLite keeps the count of the
// last INSERT, UPDATE or DELETE across other statements, so a CREATE after an
// INSERT would otherwise report the insert's rows again.
int ChangesSince(sqlite3* db, sqlite3_int64 totalBefore) {
  return sqlite3_total_changes64(db) == totalBefore ? 0 : sqlite3_changes(db);
}

// Computed in 64 bits so that large n cannot overflow int. For example, n = 254 gives 3 + 254 + 3
// = 260.
long long EncodedCapacity(int n) { return 3 + static_cast<long long>(n) + (3LL * n) / 254; }

}  // namespace

// ---------------------------------------------------------------- exception

CppSQLite3Exception::CppSQLite3Exception(int errCode, const char* detail)
    : mnErrCode(errCode),
      mpszErrMess(sqlite3_mprintf("%s[%d]: %s", errorCodeAsString(errCode), errCode,
                                  detail != nullptr ? detail : "NULL")) {}

// The message is duplicated, so each exception owns and frees its own copy.
CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other)
    : mnErrCode(other.mnErrCode),
      mpszErrMess(other.mpszErrMess != nullptr ? sqlite3_mprintf("%s", other.mpszErrMess) : nullptr) {}

CppSQLite3Exception& CppSQLite3Exception::operator=(const CppSQLite3Exception& other) {
  if (this != &other) {
    // The new copy is made before the old message is freed, so the object never points at freed
    // text.
    char* copy = other.mpszErrMess != nullptr ? sqlite3_mprintf("%s", other.mpszErrMess) : nullptr;
    sqlite3_free(mpszErrMess);
    mpszErrMess = copy;
    mnErrCode = other.mnErrCode;
  }
  return *this;
}

CppSQLite3Exception::~CppSQLite3Exception() { sqlite3_free(mpszErrMess); }

const char* CppSQLite3Exception::errorCodeAsString(int errCode) {
  // Values outside 0 to 27, such as extended result codes, fall through to the switch and give
  // UNKNOWN_ERROR unless they are ROW, DONE or the layer's code.
  if (errCode >= 0 && errCode <= 27) return kCodeNames[errCode];
  switch (errCode) {
    case SQLITE_ROW: return "SQLITE_ROW";
    case SQLITE_DONE: return "SQLITE_DONE";
    case CPPSQLITE_ERROR: return "CPPSQLITE_ERROR";
    default: return "UNKNOWN_ERROR";
  }
}

// ---------------------------------------------------------------- buffer

CppSQLite3Buffer::~CppSQLite3Buffer() { clear(); }

void CppSQLite3Buffer::clear() {
  sqlite3_free(mpBuf);
  mpBuf = nullptr;
}

const char* CppSQLite3Buffer::format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const char* out = vformat(fmt, args);
  va_end(args);
  return out;
}

// Frees the previous result first, so a pointer returned by an earlier format call becomes
// invalid. sqlite3_vmprintf returns null when it cannot allocate.
const char* CppSQLite3Buffer::vformat(const char* fmt, va_list args) {
  clear();
  mpBuf = sqlite3_vmprintf(fmt, args);
  return mpBuf;
}

// ---------------------------------------------------------------- binary

CppSQLite3Binary::~CppSQLite3Binary() { clear(); }

// mbEncoded records whether mpBuf holds encoded text or raw bytes. Clearing resets the object to
// an empty binary.
void CppSQLite3Binary::clear() {
  std::free(mpBuf);
  mpBuf = nullptr;
  mnBinaryLen = 0;
  mnBufferLen = 0;
  mnEncodedLen = 0;
  mbEncoded = false;
}

unsigned char* CppSQLite3Binary::allocBuffer(int nLen) {
  clear();
  if (nLen < 0) nLen = 0;
  // Sized for the encoding, computed in 64 bits so large inputs cannot wrap.
  long long need = EncodedCapacity(nLen);
  // The buffer is sized for the encoded form up front, so getEncoded normally needs no
  // reallocation. A negative length is treated as 0.
  mpBuf = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(need)));
  if (mpBuf == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot allocate memory");
  mnBinaryLen = nLen;
  mnBufferLen = need;
  return mpBuf;
}

void CppSQLite3Binary::setBinary(const unsigned char* pBuf, int nLen) {
  unsigned char* buf = allocBuffer(nLen);
  // When pBuf is null, the buffer is allocated but nothing is copied into it.
  if (mnBinaryLen > 0 && pBuf != nullptr) std::memcpy(buf, pBuf, static_cast<size_t>(mnBinaryLen));
}

void CppSQLite3Binary::setEncoded(const unsigned char* pBuf) {
  clear();
  size_t len = pBuf != nullptr ? std::strlen(reinterpret_cast<const char*>(pBuf)) : 0;
  // The limit keeps len + 1 within int, so the length stored below cannot overflow.
  if (len > static_cast<size_t>(INT_MAX - 1)) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot allocate memory");
  mpBuf = static_cast<unsigned char*>(std::malloc(len + 1));
  if (mpBuf == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot allocate memory");
  if (len > 0) std::memcpy(mpBuf, pBuf, len);
  mpBuf[len] = 0;
  mnEncodedLen = static_cast<int>(len);
  mnBufferLen = static_cast<long long>(len) + 1;
  mbEncoded = true;
}

// Encodes lazily and in place. An object with no buffer encodes zero bytes, which gives "x".
const unsigned char* CppSQLite3Binary::getEncoded() {
  if (mpBuf == nullptr) allocBuffer(0);
  if (!mbEncoded) {
    // Binary decoded from outside text may re-encode longer than that text
    // was (it may hold unescaped quotes or a poor offset).
    long long need = EncodedCapacity(mnBinaryLen);
    if (mnBufferLen < need) {
      auto* grown = static_cast<unsigned char*>(std::realloc(mpBuf, static_cast<size_t>(need)));
      if (grown == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot allocate memory");
      mpBuf = grown;
      mnBufferLen = need;
    }
    // Encoding grows the data, so it works from a copy of the binary.
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(mnBinaryLen > 0 ? mnBinaryLen : 1));
    if (copy == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot allocate memory");
    if (mnBinaryLen > 0) std::memcpy(copy, mpBuf, static_cast<size_t>(mnBinaryLen));
    mnEncodedLen = EncodeBinary(copy, mnBinaryLen, mpBuf);
    std::free(copy);
    mbEncoded = true;
  }
  return mpBuf;
}

// Decodes in place once and then flips the flag, so repeated calls return the same bytes. If
// decoding fails, the object stays in its encoded state.
const unsigned char* CppSQLite3Binary::getBinary() {
  if (mbEncoded) {
    int len = DecodeBinary(mpBuf, mpBuf);
    if (len == -1) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot decode binary");
    mnBinaryLen = len;
    mbEncoded = false;
  }
  return mpBuf;
}

// Forces a decode, because the length is only known once the binary form is present.
int CppSQLite3Binary::getBinaryLength() {
  getBinary();
  return mnBinaryLen;
}

// ---------------------------------------------------------------- query

CppSQLite3Query::CppSQLite3Query() = default;

// Takes over the statement. The source is left with no statement and at end, so only one of the
// two objects releases it.
CppSQLite3Query::CppSQLite3Query(const CppSQLite3Query& rQuery) {
  takeOver(const_cast<CppSQLite3Query&>(rQuery));
}

// The column count is read once at construction and serves for all index checks.
CppSQLite3Query::CppSQLite3Query(sqlite3* pDB, sqlite3_stmt* pVM, bool bEof, bool bOwnVM)
    : mpDB(pDB), mpVM(pVM), mbEof(bEof), mnCols(sqlite3_column_count(pVM)), mbOwnVM(bOwnVM) {}

CppSQLite3Query& CppSQLite3Query::operator=(const CppSQLite3Query& rQuery) {
  if (this != &rQuery) {
    try {
      // A failure to finalize the old statement is swallowed, so the assignment still takes over
      // the new one.
      finalize();
    } catch (...) {
    }
    takeOver(const_cast<CppSQLite3Query&>(rQuery));
  }
  return *this;
}

void CppSQLite3Query::takeOver(CppSQLite3Query& from) {
  mpDB = from.mpDB;
  mpVM = from.mpVM;
  mbEof = from.mbEof;
  mnCols = from.mnCols;
  mbOwnVM = from.mbOwnVM;
  from.mpVM = nullptr;
  from.mbEof = true;
}

CppSQLite3Query::~CppSQLite3Query() {
  try {
    finalize();
  } catch (...) {
  }
}

inline void CppSQLite3Query::checkVM() const {
  if (mpVM == nullptr) ThrowLayer("Null Virtual Machine pointer");
}

inline void CppSQLite3Query::checkField(int nField) const {
  checkVM();
  // Valid indexes run from 0 to mnCols-1, and anything else throws before SQLite is asked.
  if (nField < 0 || nField > mnCols - 1) ThrowLayer("Invalid field index requested");
}

int CppSQLite3Query::numFields() {
  checkVM();
  return mnCols;
}

// Linear, case-sensitive scan in which the first column with a matching name wins. A null name
// throws as well.
int CppSQLite3Query::fieldIndex(const char* szField) {
  checkVM();
  if (szField != nullptr) {
    for (int i = 0; i < mnCols; ++i) {
      const char* name = sqlite3_column_name(mpVM, i);
      if (name != nullptr && std::strcmp(szField, name) == 0) return i;
    }
  }
  throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field name requested");
}

const char* CppSQLite3Query::fieldName(int nCol) {
  checkField(nCol);
  return sqlite3_column_name(mpVM, nCol);
}

const char* CppSQLite3Query::fieldDeclType(int nCol) {
  checkField(nCol);
  return sqlite3_column_decltype(mpVM, nCol);
}

int CppSQLite3Query::fieldDataType(int nCol) {
  checkField(nCol);
  return sqlite3_column_type(mpVM, nCol);
}

const char* CppSQLite3Query::fieldValue(int nField) {
  checkField(nField);
  // SQLite's text pointer stays valid only until the row changes or the statement is reset or
  // finalized.
  return reinterpret_cast<const char*>(sqlite3_column_text(mpVM, nField));
}

const char* CppSQLite3Query::fieldValue(const char* szField) { return fieldValue(fieldIndex(szField)); }

// A zero or a null pointer may stand for NULL; only then is the column type
// asked (NULL never converts to anything else, so asking after the value
// read is safe). This keeps a typed read at one SQLite call in most cases.
int CppSQLite3Query::getIntField(int nField, int nNullValue) {
  checkField(nField);
  int v = sqlite3_column_int(mpVM, nField);
  // For example, a stored integer 0 reads as v == 0, the type check finds INTEGER, and 0 is
  // returned rather than nNullValue.
  return v == 0 && sqlite3_column_type(mpVM, nField) == SQLITE_NULL ? nNullValue : v;
}

int CppSQLite3Query::getIntField(const char* szField, int nNullValue) {
  return getIntField(fieldIndex(szField), nNullValue);
}

long long CppSQLite3Query::getInt64Field(int nField, long long nNullValue) {
  checkField(nField);
  long long v = sqlite3_column_int64(mpVM, nField);
  return v == 0 && sqlite3_column_type(mpVM, nField) == SQLITE_NULL ? nNullValue : v;
}

long long CppSQLite3Query::getInt64Field(const char* szField, long long nNullValue) {
  return getInt64Field(fieldIndex(szField), nNullValue);
}

double CppSQLite3Query::getFloatField(int nField, double fNullValue) {
  checkField(nField);
  double v = sqlite3_column_double(mpVM, nField);
  return v == 0 && sqlite3_column_type(mpVM, nField) == SQLITE_NULL ? fNullValue : v;
}

double CppSQLite3Query::getFloatField(const char* szField, double fNullValue) {
  return getFloatField(fieldIndex(szField), fNullValue);
}

const char* CppSQLite3Query::getStringField(int nField, const char* szNullValue) {
  checkField(nField);
  const char* v = reinterpret_cast<const char*>(sqlite3_column_text(mpVM, nField));
  return v == nullptr && sqlite3_column_type(mpVM, nField) == SQLITE_NULL ? szNullValue : v;
}

const char* CppSQLite3Query::getStringField(const char* szField, const char* szNullValue) {
  return getStringField(fieldIndex(szField), szNullValue);
}

const unsigned char* CppSQLite3Query::getBlobField(int nField, int& nLen) {
  checkField(nField);
  // The blob is fetched before its byte count, the order SQLite requires. A NULL gives a null
  // pointer and a length of 0.
  const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(mpVM, nField));
  nLen = sqlite3_column_bytes(mpVM, nField);
  return blob;
}

const unsigned char* CppSQLite3Query::getBlobField(const char* szField, int& nLen) {
  return getBlobField(fieldIndex(szField), nLen);
}

bool CppSQLite3Query::fieldIsNull(int nField) { return fieldDataType(nField) == SQLITE_NULL; }

bool CppSQLite3Query::fieldIsNull(const char* szField) { return fieldIsNull(fieldIndex(szField)); }

bool CppSQLite3Query::eof() {
  checkVM();
  return mbEof;
}

// SQLITE_DONE marks the end, and SQLITE_ROW leaves the new row readable. Any other code ends the
// query.
void CppSQLite3Query::nextRow() {
  checkVM();
  int rc = sqlite3_step(mpVM);
  if (rc == SQLITE_DONE) {
    mbEof = true;
  } else if (rc != SQLITE_ROW) {
    // A statement that belongs to a CppSQLite3Statement is only reset: the
    // statement finalizes it, and finalizing twice would free it twice.
    int code = mbOwnVM ? sqlite3_finalize(mpVM) : sqlite3_reset(mpVM);
    // Clearing the pointer before throwing makes later calls fail in checkVM instead of using a
    // released statement.
    mpVM = nullptr;
    mbEof = true;
    ThrowSQLite(code, mpDB);
  }
}

// The pointer is cleared before the statement is finalized, so the query counts as closed even
// when the finalize throws. A borrowed statement is only reset, which leaves it reusable by its
// owner.
void CppSQLite3Query::finalize() {
  if (mpVM == nullptr) return;
  sqlite3_stmt* vm = mpVM;
  mpVM = nullptr;
  mbEof = true;
  if (mbOwnVM) {
    int rc = sqlite3_finalize(vm);
    if (rc != SQLITE_OK) ThrowSQLite(rc, mpDB);
  } else {
    sqlite3_reset(vm);
  }
}

// ---------------------------------------------------------------- table

CppSQLite3Table::CppSQLite3Table() = default;

// Takes over the result array. The source loses it, so only one table frees it.
CppSQLite3Table::CppSQLite3Table(const CppSQLite3Table& rTable)
    : mnCurrentRow(rTable.mnCurrentRow), mnCols(rTable.mnCols), mnRows(rTable.mnRows),
      mpaszResults(rTable.mpaszResults) {
  const_cast<CppSQLite3Table&>(rTable).mpaszResults = nullptr;
}

CppSQLite3Table::CppSQLite3Table(char** paszResults, int nRows, int nCols)
    : mnCols(nCols), mnRows(nRows), mpaszResults(paszResults) {}

CppSQLite3Table& CppSQLite3Table::operator=(const CppSQLite3Table& rTable) {
  if (this != &rTable) {
    finalize();
    mpaszResults = rTable.mpaszResults;
    const_cast<CppSQLite3Table&>(rTable).mpaszResults = nullptr;
    mnCols = rTable.mnCols;
    mnRows = rTable.mnRows;
    mnCurrentRow = rTable.mnCurrentRow;
  }
  return *this;
}

CppSQLite3Table::~CppSQLite3Table() { finalize(); }

void CppSQLite3Table::finalize() {
  if (mpaszResults != nullptr) sqlite3_free_table(mpaszResults);
  mpaszResults = nullptr;
}

void CppSQLite3Table::checkResults() const {
  if (mpaszResults == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Results pointer");
}

// Row 0 of the result array holds the column names; data rows follow.
int CppSQLite3Table::fieldSlot(int nField) const {
  checkResults();
  if (nField < 0 || nField > mnCols - 1) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field index requested");
  return (mnCurrentRow + 1) * mnCols + nField;
}

int CppSQLite3Table::fieldSlot(const char* szField) const {
  checkResults();
  if (szField != nullptr) {
    for (int i = 0; i < mnCols; ++i) {
      // Column names are searched in the header row, and the first match wins.
      if (mpaszResults[i] != nullptr && std::strcmp(szField, mpaszResults[i]) == 0) return fieldSlot(i);
    }
  }
  throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field name requested");
}

int CppSQLite3Table::numFields() {
  checkResults();
  return mnCols;
}

int CppSQLite3Table::numRows() {
  checkResults();
  return mnRows;
}

const char* CppSQLite3Table::fieldName(int nCol) {
  checkResults();
  if (nCol < 0 || nCol > mnCols - 1) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field index requested");
  return mpaszResults[nCol];
}

const char* CppSQLite3Table::fieldValue(int nField) { return mpaszResults[fieldSlot(nField)]; }

const char* CppSQLite3Table::fieldValue(const char* szField) { return mpaszResults[fieldSlot(szField)]; }

namespace {
// strtoll reads the leading number and ignores what follows it, and the result is clamped to int.
// For example, "3000000000" gives INT_MAX, and text with no digits gives 0.
int LeadingInt(const char* text) {
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}
}  // namespace

int CppSQLite3Table::getIntField(int nField, int nNullValue) {
  // sqlite3_get_table stores SQL NULL as a null pointer, which is what selects the null value
  // here.
  const char* v = fieldValue(nField);
  return v == nullptr ? nNullValue : LeadingInt(v);
}

int CppSQLite3Table::getIntField(const char* szField, int nNullValue) {
  const char* v = fieldValue(szField);
  return v == nullptr ? nNullValue : LeadingInt(v);
}

double CppSQLite3Table::getFloatField(int nField, double fNullValue) {
  const char* v = fieldValue(nField);
  return v == nullptr ? fNullValue : std::strtod(v, nullptr);
}

double CppSQLite3Table::getFloatField(const char* szField, double fNullValue) {
  const char* v = fieldValue(szField);
  return v == nullptr ? fNullValue : std::strtod(v, nullptr);
}

const char* CppSQLite3Table::getStringField(int nField, const char* szNullValue) {
  const char* v = fieldValue(nField);
  return v == nullptr ? szNullValue : v;
}

const char* CppSQLite3Table::getStringField(const char* szField, const char* szNullValue) {
  const char* v = fieldValue(szField);
  return v == nullptr ? szNullValue : v;
}

bool CppSQLite3Table::fieldIsNull(int nField) { return fieldValue(nField) == nullptr; }

bool CppSQLite3Table::fieldIsNull(const char* szField) { return fieldValue(szField) == nullptr; }

void CppSQLite3Table::setRow(int nRow) {
  checkResults();
  // Valid rows are 0 to mnRows-1. The field accessors rely on this check rather than re-checking
  // the row.
  if (nRow < 0 || nRow > mnRows - 1) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid row index requested");
  mnCurrentRow = nRow;
}

// ---------------------------------------------------------------- statement

CppSQLite3Statement::CppSQLite3Statement() = default;

// Copies the connection and moves the statement, leaving the source without a statement.
CppSQLite3Statement::CppSQLite3Statement(const CppSQLite3Statement& rStatement)
    : mpDB(rStatement.mpDB), mpVM(rStatement.mpVM) {
  const_cast<CppSQLite3Statement&>(rStatement).mpVM = nullptr;
}

CppSQLite3Statement::CppSQLite3Statement(sqlite3* pDB, sqlite3_stmt* pVM) : mpDB(pDB), mpVM(pVM) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(const CppSQLite3Statement& rStatement) {
  if (this != &rStatement) {
    try {
      finalize();
    } catch (...) {
    }
    mpDB = rStatement.mpDB;
    mpVM = rStatement.mpVM;
    const_cast<CppSQLite3Statement&>(rStatement).mpVM = nullptr;
  }
  return *this;
}

CppSQLite3Statement::~CppSQLite3Statement() {
  try {
    finalize();
  } catch (...) {
  }
}

inline void CppSQLite3Statement::checkDB() const {
  if (mpDB == nullptr) ThrowLayer("Database not open");
}

inline void CppSQLite3Statement::checkVM() const {
  if (mpVM == nullptr) ThrowLayer("Null Virtual Machine pointer");
}

// The statement runs one step, and a statement that yields rows is stopped after its first row.
// Changes are counted before the reset, and a failed reset throws.
int CppSQLite3Statement::execDML() {
  checkDB();
  checkVM();
  sqlite3_int64 before = sqlite3_total_changes64(mpDB);
  int rc = sqlite3_step(mpVM);
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
    int changes = ChangesSince(mpDB, before);
    rc = sqlite3_reset(mpVM);
    if (rc != SQLITE_OK) ThrowSQLite(rc, mpDB);
    return changes;
  }
  // After a failed step, reset returns that step's error code, so the exception reports the real
  // failure.
  rc = sqlite3_reset(mpVM);
  ThrowSQLite(rc, mpDB);
}

CppSQLite3Query CppSQLite3Statement::execQuery() {
  checkDB();
  checkVM();
  int rc = sqlite3_step(mpVM);
  // The query borrows the statement, so finalizing the query only resets it, and this
  // CppSQLite3Statement still finalizes it later.
  if (rc == SQLITE_DONE) return CppSQLite3Query(mpDB, mpVM, true, false);
  if (rc == SQLITE_ROW) return CppSQLite3Query(mpDB, mpVM, false, false);
  rc = sqlite3_reset(mpVM);
  ThrowSQLite(rc, mpDB);
}

void CppSQLite3Statement::bind(int nParam, const char* szValue) {
  checkVM();
  // SQLITE_TRANSIENT makes SQLite copy the value at once, so the caller's buffer may be freed
  // right after binding. The -1 length reads up to the NUL.
  int rc = sqlite3_bind_text(mpVM, nParam, szValue, -1, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding string param");
}

void CppSQLite3Statement::bind(int nParam, const int nValue) {
  checkVM();
  int rc = sqlite3_bind_int(mpVM, nParam, nValue);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding int param");
}

void CppSQLite3Statement::bind(int nParam, const double dValue) {
  checkVM();
  int rc = sqlite3_bind_double(mpVM, nParam, dValue);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding double param");
}

void CppSQLite3Statement::bind(int nParam, const unsigned char* blobValue, int nLen) {
  checkVM();
  int rc = sqlite3_bind_blob(mpVM, nParam, blobValue, nLen, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding blob param");
}

void CppSQLite3Statement::bindNull(int nParam) {
  checkVM();
  int rc = sqlite3_bind_null(mpVM, nParam);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding NULL param");
}

// SQLite returns 0 for an unknown name. The name includes its prefix character, as in ":id".
int CppSQLite3Statement::bindParameterIndex(const char* szParam) {
  checkVM();
  int index = szParam != nullptr ? sqlite3_bind_parameter_index(mpVM, szParam) : 0;
  if (index == 0) {
    CppSQLite3Buffer detail;
    detail.format("Parameter '%s' is not valid for this statement", szParam != nullptr ? szParam : "");
    // The exception formats its own copy of the text, so the buffer can be freed as the stack
    // unwinds.
    throw CppSQLite3Exception(CPPSQLITE_ERROR, detail);
  }
  return index;
}

void CppSQLite3Statement::bind(const char* szParam, const char* szValue) { bind(bindParameterIndex(szParam), szValue); }

void CppSQLite3Statement::bind(const char* szParam, const int nValue) { bind(bindParameterIndex(szParam), nValue); }

void CppSQLite3Statement::bind(const char* szParam, const double dValue) {
  bind(bindParameterIndex(szParam), dValue);
}

void CppSQLite3Statement::bind(const char* szParam, const unsigned char* blobValue, int nLen) {
  bind(bindParameterIndex(szParam), blobValue, nLen);
}

void CppSQLite3Statement::bindNull(const char* szParam) { bindNull(bindParameterIndex(szParam)); }

void CppSQLite3Statement::reset() {
  if (mpVM == nullptr) return;
  int rc = sqlite3_reset(mpVM);
  if (rc != SQLITE_OK) ThrowSQLite(rc, mpDB);
}

void CppSQLite3Statement::finalize() {
  if (mpVM == nullptr) return;
  // The pointer is cleared even when finalizing fails, so a second call does nothing.
  int rc = sqlite3_finalize(mpVM);
  mpVM = nullptr;
  if (rc != SQLITE_OK) ThrowSQLite(rc, mpDB);
}

// ---------------------------------------------------------------- database

CppSQLite3DB::CppSQLite3DB() = default;

CppSQLite3DB::~CppSQLite3DB() {
  try {
    close();
  } catch (...) {
  }
}

// A copy takes no connection, and assignment keeps the target's own connection. Two objects
// therefore never close the same handle.
CppSQLite3DB::CppSQLite3DB(const CppSQLite3DB&) {}

CppSQLite3DB& CppSQLite3DB::operator=(const CppSQLite3DB&) { return *this; }

void CppSQLite3DB::checkDB() const {
  if (mpDB == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
}

// If closing the previous connection throws, open stops before touching the new file.
void CppSQLite3DB::open(const char* szFile) {
  // Reopening must not leak the connection that holds the old file.
  close();
  // SQLite on this platform would take any bytes as a file name; a name that
  // is not UTF-8 is a caller that forgot to convert, and would create a file
  // whose name nobody can find again.
  if (szFile == nullptr || !IsUtf8(reinterpret_cast<const unsigned char*>(szFile)))
    throw CppSQLite3Exception(SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN));
  // SQLite would create a missing file readable by everybody (0644); the
  // databases hold the user's own texts. Its journals take the file's mode.
  if (szFile[0] != '\0' && std::strcmp(szFile, ":memory:") != 0 && std::strncmp(szFile, "file:", 5) != 0) {
    qv::platform::CreatePrivateFile(szFile);  // a failure shows in the open below
  }
  sqlite3* db = nullptr;
  // sqlite3_open can hand back a handle even when it fails. That handle supplies the message and
  // must still be closed.
  int rc = sqlite3_open(szFile, &db);
  if (rc != SQLITE_OK) {
    CppSQLite3Exception e(rc, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    throw e;
  }
  mpDB = db;
  // Reapplies the stored timeout, so a setBusyTimeout called before open takes effect here.
  setBusyTimeout(mnBusyTimeoutMs);
}

void CppSQLite3DB::close() {
  if (mpDB == nullptr) return;
  // On failure mpDB is kept, so the connection can be closed again after its statements are
  // finalized.
  if (sqlite3_close(mpDB) != SQLITE_OK) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Unable to close database");
  mpDB = nullptr;
}

bool CppSQLite3DB::tableExists(const char* szTable) {
  CppSQLite3Buffer sql;
  // %q doubles quotes inside the name, so no name can break out of the literal.
  sql.format("select count(*) from sqlite_master where type='table' and name='%q'", szTable != nullptr ? szTable : "");
  return execScalar(sql) > 0;
}

int CppSQLite3DB::execDML(const char* szSQL) {
  checkDB();
  char* err = nullptr;
  sqlite3_int64 before = sqlite3_total_changes64(mpDB);
  // sqlite3_exec runs every statement in the text. Its error text belongs to the caller, and the
  // exception copies it before it is freed.
  int rc = sqlite3_exec(mpDB, szSQL, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    CppSQLite3Exception e(rc, err != nullptr ? err : sqlite3_errmsg(mpDB));
    sqlite3_free(err);
    throw e;
  }
  return ChangesSince(mpDB, before);
}

CppSQLite3Query CppSQLite3DB::execQuery(const char* szSQL) {
  checkDB();
  sqlite3_stmt* vm = compile(szSQL);
  int rc = sqlite3_step(vm);
  // This query owns its statement and finalizes it when done.
  if (rc == SQLITE_DONE) return CppSQLite3Query(mpDB, vm, true);
  if (rc == SQLITE_ROW) return CppSQLite3Query(mpDB, vm, false);
  // Finalizing after a failed step returns that step's error code.
  rc = sqlite3_finalize(vm);
  ThrowSQLite(rc, mpDB);
}

// Reads the first column of the first row. An empty result throws, and a NULL value yields
// nNullValue. The query finalizes its statement when it goes out of scope.
int CppSQLite3DB::execScalar(const char* szSQL, int nNullValue) {
  CppSQLite3Query q = execQuery(szSQL);
  if (q.eof() || q.numFields() < 1) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid scalar query");
  return q.getIntField(0, nNullValue);
}

CppSQLite3Table CppSQLite3DB::getTable(const char* szSQL) {
  checkDB();
  char** results = nullptr;
  char* err = nullptr;
  int rows = 0, cols = 0;
  int rc = sqlite3_get_table(mpDB, szSQL, &results, &rows, &cols, &err);
  if (rc != SQLITE_OK) {
    CppSQLite3Exception e(rc, err != nullptr ? err : sqlite3_errmsg(mpDB));
    sqlite3_free(err);
    // The partial result and the error text are both freed before the exception leaves.
    sqlite3_free_table(results);
    throw e;
  }
  return CppSQLite3Table(results, rows, cols);
}

CppSQLite3Statement CppSQLite3DB::compileStatement(const char* szSQL) {
  checkDB();
  return CppSQLite3Statement(mpDB, compile(szSQL));
}

sqlite3_stmt* CppSQLite3DB::compile(const char* szSQL) {
  checkDB();
  sqlite3_stmt* vm = nullptr;
  // Only the first statement in szSQL is compiled. Any text after it is ignored, because the tail
  // is not requested.
  int rc = sqlite3_prepare_v2(mpDB, szSQL, -1, &vm, nullptr);
  if (rc != SQLITE_OK) ThrowSQLite(rc, mpDB);
  // Empty SQL (only blanks or comments) compiles to nothing: nothing to run.
  if (vm == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
  return vm;
}

long long CppSQLite3DB::lastRowId() {
  checkDB();
  return sqlite3_last_insert_rowid(mpDB);
}

void CppSQLite3DB::interrupt() {
  checkDB();
  sqlite3_interrupt(mpDB);
}

void CppSQLite3DB::setBusyTimeout(int nMillisecs) {
  // The timeout is stored even without a connection, and open applies it later.
  mnBusyTimeoutMs = nMillisecs;
  if (mpDB != nullptr) sqlite3_busy_timeout(mpDB, mnBusyTimeoutMs);
}

bool CppSQLite3DB::IsAutoCommitOn() {
  checkDB();
  return sqlite3_get_autocommit(mpDB) != 0;
}

// Both of these return the version from the header used at compile time. SQLiteLibraryVersion
// reports the library actually linked.
const char* CppSQLite3DB::SQLiteVersion() { return SQLITE_VERSION; }

const char* CppSQLite3DB::SQLiteHeaderVersion() { return SQLITE_VERSION; }

const char* CppSQLite3DB::SQLiteLibraryVersion() { return sqlite3_libversion(); }

int CppSQLite3DB::SQLiteLibraryVersionNumber() { return sqlite3_libversion_number(); }

}  // namespace QVLib::SQLITE3
