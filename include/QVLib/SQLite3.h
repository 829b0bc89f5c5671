// QVLib::SQLITE3: a thin C++ layer over the system SQLite 3 library.
//
// A connection (CppSQLite3DB), compiled statements, forward-only query
// cursors, fully fetched result tables, a printf-style SQL buffer, the
// SQLite 2 binary-to-text codec and one exception type. Every failure throws
// CppSQLite3Exception; this is the only part of the foundation library that
// throws, and callers catch it, log errorMessage() and go on.
//
// Thread contract: nothing here locks. A connection and everything compiled on
// it are used by one thread at a time. Two processes share one database file
// through the busy time-out (60000 ms unless changed).
//
// Ownership: statements, queries and tables must not outlive their
// connection. Copying a statement, query or table hands its SQLite object over
// to the copy; the source is left empty ("Null Virtual Machine pointer" /
// "Null Results pointer" if used again). Paths and SQL text are UTF-8.
#pragma once

#include <cstdarg>

#include "qv/export.h"

struct sqlite3;
struct sqlite3_stmt;

namespace QVLib::SQLITE3 {

// The layer's own error code (SQLite's result codes keep their numbers).
constexpr int CPPSQLITE_ERROR = 1000;

class QV_EXPORT CppSQLite3Exception {
 public:
  // Message: "<code name>[<code>]: <detail>".
  CppSQLite3Exception(int errCode, const char* detail);
  CppSQLite3Exception(const CppSQLite3Exception& other);
  CppSQLite3Exception& operator=(const CppSQLite3Exception& other);
  virtual ~CppSQLite3Exception();

  int errorCode() const { return mnErrCode; }
  const char* errorMessage() const { return mpszErrMess != nullptr ? mpszErrMess : ""; }
  // "SQLITE_OK" ... "SQLITE_DONE", "CPPSQLITE_ERROR", else "UNKNOWN_ERROR".
  static const char* errorCodeAsString(int errCode);

 private:
  int mnErrCode;
  char* mpszErrMess;  // from sqlite3_mprintf
};

class QV_EXPORT CppSQLite3Buffer {
 public:
  CppSQLite3Buffer() = default;
  CppSQLite3Buffer(const CppSQLite3Buffer&) = delete;
  CppSQLite3Buffer& operator=(const CppSQLite3Buffer&) = delete;
  ~CppSQLite3Buffer();

  // printf with SQLite's conversions (%q, %Q, %w ...); the result stays owned
  // by the buffer until the next format or clear.
  const char* format(const char* fmt, ...);
  const char* vformat(const char* fmt, va_list args);
  operator const char*() const { return mpBuf != nullptr ? mpBuf : ""; }
  void clear();

 private:
  char* mpBuf = nullptr;
};

// Binary data as NUL- and quote-free text (the SQLite 2 encoding): the first
// byte is an offset e, every byte b follows as (b - e) mod 256 with 0, 1 and
// 39 escaped as 1 1, 1 2, 1 3.
class QV_EXPORT CppSQLite3Binary {
 public:
  CppSQLite3Binary() = default;
  CppSQLite3Binary(const CppSQLite3Binary&) = delete;
  CppSQLite3Binary& operator=(const CppSQLite3Binary&) = delete;
  ~CppSQLite3Binary();

  void setBinary(const unsigned char* pBuf, int nLen);
  void setEncoded(const unsigned char* pBuf);
  const unsigned char* getEncoded();
  // Throws "Cannot decode binary" when the text holds a bad escape.
  const unsigned char* getBinary();
  int getBinaryLength();
  // Room for nLen binary bytes (and their encoding); throws "Cannot allocate memory".
  unsigned char* allocBuffer(int nLen);
  void clear();

 private:
  unsigned char* mpBuf = nullptr;
  int mnBinaryLen = 0;
  long long mnBufferLen = 0;
  int mnEncodedLen = 0;
  bool mbEncoded = false;
};

class QV_EXPORT CppSQLite3Query {
 public:
  CppSQLite3Query();
  // Takes the statement over from rQuery.
  CppSQLite3Query(const CppSQLite3Query& rQuery);
  CppSQLite3Query(sqlite3* pDB, sqlite3_stmt* pVM, bool bEof, bool bOwnVM = true);
  CppSQLite3Query& operator=(const CppSQLite3Query& rQuery);
  virtual ~CppSQLite3Query();

  int numFields();
  int fieldIndex(const char* szField);
  const char* fieldName(int nCol);
  const char* fieldDeclType(int nCol);
  int fieldDataType(int nCol);

  const char* fieldValue(int nField);
  const char* fieldValue(const char* szField);
  int getIntField(int nField, int nNullValue = 0);
  int getIntField(const char* szField, int nNullValue = 0);
  long long getInt64Field(int nField, long long nNullValue = 0);
  long long getInt64Field(const char* szField, long long nNullValue = 0);
  double getFloatField(int nField, double fNullValue = 0.0);
  double getFloatField(const char* szField, double fNullValue = 0.0);
  const char* getStringField(int nField, const char* szNullValue = "");
  const char* getStringField(const char* szField, const char* szNullValue = "");
  // Null (and nLen 0) when the field is NULL.
  const unsigned char* getBlobField(int nField, int& nLen);
  const unsigned char* getBlobField(const char* szField, int& nLen);
  bool fieldIsNull(int nField);
  bool fieldIsNull(const char* szField);

  bool eof();
  void nextRow();
  void finalize();

 private:
  void checkVM() const;
  void checkField(int nField) const;
  void takeOver(CppSQLite3Query& from);

  sqlite3* mpDB = nullptr;
  sqlite3_stmt* mpVM = nullptr;
  bool mbEof = true;
  int mnCols = 0;
  bool mbOwnVM = false;
};

class QV_EXPORT CppSQLite3Table {
 public:
  CppSQLite3Table();
  // Takes the result array over from rTable.
  CppSQLite3Table(const CppSQLite3Table& rTable);
  CppSQLite3Table(char** paszResults, int nRows, int nCols);
  CppSQLite3Table& operator=(const CppSQLite3Table& rTable);
  virtual ~CppSQLite3Table();

  int numFields();
  int numRows();
  const char* fieldName(int nCol);
  const char* fieldValue(int nField);
  const char* fieldValue(const char* szField);
  // Numbers come from the text: leading digits for integers, a leading decimal
  // number for doubles.
  int getIntField(int nField, int nNullValue = 0);
  int getIntField(const char* szField, int nNullValue = 0);
  double getFloatField(int nField, double fNullValue = 0.0);
  double getFloatField(const char* szField, double fNullValue = 0.0);
  const char* getStringField(int nField, const char* szNullValue = "");
  const char* getStringField(const char* szField, const char* szNullValue = "");
  bool fieldIsNull(int nField);
  bool fieldIsNull(const char* szField);
  void setRow(int nRow);
  void finalize();

 private:
  void checkResults() const;
  int fieldSlot(int nField) const;
  int fieldSlot(const char* szField) const;

  int mnCurrentRow = 0;
  int mnCols = 0;
  int mnRows = 0;
  char** mpaszResults = nullptr;
};

class QV_EXPORT CppSQLite3Statement {
 public:
  CppSQLite3Statement();
  // Takes the compiled statement over from rStatement.
  CppSQLite3Statement(const CppSQLite3Statement& rStatement);
  CppSQLite3Statement(sqlite3* pDB, sqlite3_stmt* pVM);
  CppSQLite3Statement& operator=(const CppSQLite3Statement& rStatement);
  virtual ~CppSQLite3Statement();

  // Steps once, resets, returns the number of changed rows.
  int execDML();
  // The query reads through this statement and does not own it.
  CppSQLite3Query execQuery();

  // Parameters count from 1.
  void bind(int nParam, const char* szValue);
  void bind(int nParam, const int nValue);
  void bind(int nParam, const double dwValue);
  void bind(int nParam, const unsigned char* blobValue, int nLen);
  void bindNull(int nParam);
  // By name (":name", "@name", "$name" as written in the SQL).
  int bindParameterIndex(const char* szParam);
  void bind(const char* szParam, const char* szValue);
  void bind(const char* szParam, const int nValue);
  void bind(const char* szParam, const double dwValue);
  void bind(const char* szParam, const unsigned char* blobValue, int nLen);
  void bindNull(const char* szParam);

  void reset();
  void finalize();

 private:
  void checkDB() const;
  void checkVM() const;

  sqlite3* mpDB = nullptr;
  sqlite3_stmt* mpVM = nullptr;
};

class QV_EXPORT CppSQLite3DB {
 public:
  CppSQLite3DB();
  virtual ~CppSQLite3DB();

  // szFile is UTF-8 (convert from the ANSI code page first). Throws with
  // SQLite's code and message when the file cannot be opened or created.
  void open(const char* szFile);
  void close();
  bool tableExists(const char* szTable);
  int execDML(const char* szSQL);
  CppSQLite3Query execQuery(const char* szSQL);
  // First column of the first row as an integer; nNullValue when it is NULL.
  // No row or no column: "Invalid scalar query".
  int execScalar(const char* szSQL, int nNullValue = 0);
  CppSQLite3Table getTable(const char* szSQL);
  CppSQLite3Statement compileStatement(const char* szSQL);
  long long lastRowId();
  void interrupt();
  void setBusyTimeout(int nMillisecs);
  bool IsAutoCommitOn();
  bool IsValid() const { return mpDB != nullptr; }

  // The SQLite this layer was compiled against and the one it runs on.
  static const char* SQLiteVersion();
  static const char* SQLiteHeaderVersion();
  static const char* SQLiteLibraryVersion();
  static int SQLiteLibraryVersionNumber();

 private:
  CppSQLite3DB(const CppSQLite3DB&);
  CppSQLite3DB& operator=(const CppSQLite3DB&);
  sqlite3_stmt* compile(const char* szSQL);
  void checkDB() const;

  sqlite3* mpDB = nullptr;
  int mnBusyTimeoutMs = 60000;
};

}  // namespace QVLib::SQLITE3
