/*
 * Stores calendar notes in an SQLite database, one table per key, named by the note table prefix
 * followed by the key. After an insert, update, delete or drop, it posts a note-changed message
 * that carries the table name. Callers pass and receive text in GB18030, and the database stores
 * it as UTF-8. Rows that hold raw ANSI bytes are still read and matched, because matching compares
 * both byte forms. The database is opened by the first call that resolves a table through TableOf,
 * and a failed open is tried again on the next call. ListNotes refills the cache that GetNote
 * indexes, so GetNote only sees the latest listing.
 */
#include "modules/calendar/note_data.h"

#include <exception>

#include "QVCore/IMessageManager.h"
#include "QVLib/Charset.h"
#include "QVLib/Dir.h"
#include "QVLib/SQLite3.h"
#include "QVLib/StringUtility.h"
#include "QVLog/QVLog.h"

using QVCalendar::NoteRecord;
using QVLib::SQLITE3::CppSQLite3DB;
using QVLib::SQLITE3::CppSQLite3Exception;
using QVLib::SQLITE3::CppSQLite3Query;
using QVLib::SQLITE3::CppSQLite3Statement;

namespace {

constexpr char kLogFile[] = "EverNoteData.txt";
constexpr char kLogTag[] = "CEverNoteData";
// The welcome note is appended as the final entry of every listing, even when the table is missing
// or unreadable.
constexpr char kWelcome[] = "欢迎使用Qelvan记事本，鼠标放在此处可编辑内容试一下吧！";

// This is a strict UTF-8 check. For example, E4 B8 AD gives 2 continuation bytes and cp = 0x4E2D,
// which is at least 0x800, so it is accepted. C0 80 decodes to 0, below its minimum of 0x80, so
// the overlong form is rejected.
bool IsUtf8(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra;
    unsigned min;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte needs `extra` more bytes. Fewer remaining means a truncated sequence.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, values past U+10FFFF and surrogate halves are not valid UTF-8.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string ToDb(const std::string& text) { return QVLib::Charset::GB18030ToUTF8(text); }

// Bytes that are not valid UTF-8 are assumed to be stored GB18030 and are passed through
// unchanged.
std::string FromDb(const std::string& text) { return IsUtf8(text) ? QVLib::Charset::UTF8ToGB18030(text) : text; }

// Rows holding a text: its UTF-8 form, or the ANSI bytes themselves, which
// an earlier version stored and which listing hands out unchanged (as text
// or as bytes). Compared as bytes, so both kinds of row match.
constexpr char kContentMatch[] = "CAST(CONTENT AS BLOB) IN (CAST(?1 AS BLOB), CAST(?2 AS BLOB))";

// Binds the two forms of `content` (GB18030) to ?1 and ?2 of kContentMatch.
// Bytes that are valid UTF-8 are listed as the text they encode, so they
// stand for `content` only as its UTF-8 form.
void BindContent(CppSQLite3Statement& statement, const std::string& content) {
  // ?1 always carries the UTF-8 form. ?2 carries the raw GB18030 bytes unless those bytes are
  // themselves valid UTF-8.
  const std::string utf8 = ToDb(content);
  statement.bind(1, utf8.c_str());
  statement.bind(2, IsUtf8(content) ? utf8.c_str() : content.c_str());
}

void LogFailure(const char* operation, const char* message) {
  YL_Log(kLogFile, 3, kLogTag, "%s, %s", operation, message);
}

// Ends an open transaction when the work inside it failed.
void RollBack(CppSQLite3DB& db) {
  // Autocommit is off only inside an open transaction. Errors here are swallowed, so the caller
  // can rethrow its own exception.
  try {
    if (!db.IsAutoCommitOn()) db.execDML("ROLLBACK;");
  } catch (const CppSQLite3Exception&) {
  }
}

}  // namespace

// Without a resources folder, path_ stays empty and every later operation fails in EnsureOpen.
CEverNoteData::CEverNoteData() {
  welcome_.content = kWelcome;
  std::string folder;
  if (QVLib::Dir::GetQVPath(QVLib::Dir::PATH_RES, folder)) path_ = folder + QVCalendar::kNoteDbFile;
  else LogFailure("CEverNoteData::OpenDB", "no resources folder");
}

// This constructor takes the database path directly and skips the resources folder lookup.
CEverNoteData::CEverNoteData(const std::string& path) : path_(path) { welcome_.content = kWelcome; }

CEverNoteData::~CEverNoteData() = default;

bool CEverNoteData::EnsureOpen() {
  if (db_ != nullptr) return true;
  // No path means there is nothing to open, and nothing is logged.
  if (path_.empty()) return false;
  try {
    auto db = std::make_unique<CppSQLite3DB>();
    db->open(QVLib::Charset::GB18030ToUTF8(path_).c_str());
    // SQLite reads a file only when first asked: a file that is not a
    // database must fail here, not half-way through a change.
    db->execScalar("SELECT count(*) FROM sqlite_master;");
    // db_ is set only after the probe query succeeds. A failed open therefore leaves db_ null, and
    // the next call retries.
    db_ = std::move(db);
  } catch (const CppSQLite3Exception& e) {
    LogFailure("CEverNoteData::OpenDB", e.errorMessage());
  }
  return db_ != nullptr;
}

// Table names are pasted into the SQL text, so only ASCII letters and digits are allowed. An empty
// key passes and names the bare prefix table.
bool CEverNoteData::IsValidKey(const std::string& key) {
  for (char c : key) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!ok) return false;
  }
  return true;
}

// Returns an empty name when the key is refused or the database cannot be opened. Every caller
// treats that as failure and touches no database.
std::string CEverNoteData::TableOf(const std::string& key, const char* operation) {
  if (!IsValidKey(key)) {
    YL_Log(kLogFile, 2, kLogTag, "%s, %s", operation, "refused key: not letters and digits");
    return {};
  }
  if (!EnsureOpen()) return {};
  return QVCalendar::kNoteTablePrefix + key;
}

// The message is posted rather than sent, so observers hear of the change later on the message
// loop, not inside this call.
void CEverNoteData::Notify(const std::string& table) {
  const QVLib::MessageArgs args{QVLib::Variant(table)};
  if (IMessageManager* mm = AfxGetMessageManager())
    mm->PostNotify(QVCalendar::kNoteObserverMessage, QVCalendar::kNoteChangedMethod, 0, &args);
}

// Returns 1 and sets alreadyThere when a row with the same text in either byte form exists, and
// that case posts no message. After an insert it posts a change message and returns 0, and
// failures also return 0. alreadyThere is written only in the duplicate case.
int CEverNoteData::AddNote(const QVCalendar::NoteRequest& request, int& alreadyThere) {
  const std::string table = TableOf(request.key, "CEverNoteData::InsertNoteDBTable");
  if (table.empty()) return 0;
  const std::string content = ToDb(request.content);
  try {
    // One write transaction from the table check to the insert, so that two
    // processes adding the same text at once store it once and a table made
    // by one of them is never made again by the other.
    db_->execDML("BEGIN IMMEDIATE;");
    try {
      if (!db_->tableExists(table.c_str())) {
        db_->execDML(QVLib::StringUtility::Format(
                         "CREATE TABLE %s (ID INTEGER PRIMARY KEY AUTOINCREMENT, CONTENT TEXT, REMIND int);",
                         table.c_str())
                         .c_str());
      }
      // The first column is the ID, read as a string. It is non-empty exactly when a matching row
      // was found.
      std::string existing;
      {
        CppSQLite3Statement find =
            db_->compileStatement(QVLib::StringUtility::Format("SELECT * FROM %s WHERE %s;", table.c_str(), kContentMatch).c_str());
        BindContent(find, request.content);
        CppSQLite3Query row = find.execQuery();
        if (!row.eof()) existing = row.getStringField(0);
      }
      // A duplicate still ends with a commit to release the write lock taken by BEGIN IMMEDIATE.
      if (!existing.empty()) {
        db_->execDML("COMMIT;");
        YL_Log(kLogFile, 0, kLogTag, "%s, %s", "CEverNoteData::InsertNoteDBTable", existing.c_str());
        alreadyThere = 1;
        return 1;
      }
      {
        CppSQLite3Statement insert =
            db_->compileStatement(QVLib::StringUtility::Format("INSERT INTO %s VALUES (NULL, ?, ?);", table.c_str()).c_str());
        insert.bind(1, content.c_str());
        insert.bind(2, request.remind);
        insert.execDML();
      }
      db_->execDML("COMMIT;");
    } catch (...) {
      RollBack(*db_);
      throw;
    }
  } catch (const CppSQLite3Exception& e) {
    LogFailure("CEverNoteData::InsertNoteDBTable", e.errorMessage());
    return 0;
  } catch (const std::exception& e) {
    LogFailure("CEverNoteData::InsertNoteDBTable", e.what());
    return 0;
  }
  // The notification follows the commit, so observers never see a change that was rolled back.
  Notify(table);
  return 0;
}

// Appends to the caller's vector without clearing it, then adds the welcome note. It returns true
// only when the table exists and was read without error.
bool CEverNoteData::ListNotes(const std::string& key, std::vector<NoteRecord>& notes) {
  cache_.clear();
  bool exists = false;
  const std::string table = TableOf(key, "CEverNoteData::Query");
  if (!table.empty()) {
    std::vector<NoteRecord> rows;
    try {
      if (db_->tableExists(table.c_str())) {
        CppSQLite3Query q =
            db_->execQuery(QVLib::StringUtility::Format("SELECT * FROM %s ORDER BY 1;", table.c_str()).c_str());
        for (; !q.eof(); q.nextRow()) {
          NoteRecord note;
          note.id = q.getIntField(0);
          note.content = FromDb(q.getStringField(1));
          YL_Log(kLogFile, 0, kLogTag, "%s, %s(%s)", "CEverNoteData::Query", q.getStringField(0),
                 note.content.c_str());
          rows.push_back(std::move(note));
        }
        exists = true;
      }
    } catch (const CppSQLite3Exception& e) {
      LogFailure("CEverNoteData::Query", e.errorMessage());
      // A read error keeps no partial rows, so the listing holds only the welcome note after the
      // caller's existing entries.
      rows.clear();
      exists = false;
    }
    notes.insert(notes.end(), rows.begin(), rows.end());
  }
  notes.push_back(welcome_);
  // The cache copies everything in notes, including entries the caller passed in, so GetNote
  // indexes match the caller's vector.
  cache_ = notes;
  return exists && !notes.empty();
}

// Runs one change on an existing table. It returns false, posts nothing and logs nothing when the
// key is refused or the table does not exist. It posts a change message after the change
// completes.
template <typename Change>
bool CEverNoteData::ChangeTable(const std::string& key, const char* operation, Change change) {
  const std::string table = TableOf(key, operation);
  if (table.empty()) return false;
  try {
    if (!db_->tableExists(table.c_str())) return false;
    change(table);
  } catch (const CppSQLite3Exception& e) {
    LogFailure(operation, e.errorMessage());
    return false;
  }
  Notify(table);
  return true;
}

bool CEverNoteData::DeleteNote(const std::string& key, const std::string& content) {
  // Removes every row whose text matches in either byte form. This counts as success and notifies
  // even when no row matched.
  return ChangeTable(key, "CEverNoteData::DeleteNoteDBTable", [&](const std::string& table) {
    CppSQLite3Statement del = db_->compileStatement(
        QVLib::StringUtility::Format("DELETE FROM %s WHERE %s;", table.c_str(), kContentMatch).c_str());
    BindContent(del, content);
    del.execDML();
  });
}

// Matches by ID, so the row keeps its position in the ID order. An unknown ID changes nothing but
// still reports success.
bool CEverNoteData::UpdateNote(const std::string& key, const std::string& content, int id) {
  return ChangeTable(key, "CEverNoteData::UpdateNoteDBTable", [&](const std::string& table) {
    CppSQLite3Statement update = db_->compileStatement(
        QVLib::StringUtility::Format("UPDATE %s SET CONTENT=? WHERE ID=?;", table.c_str()).c_str());
    update.bind(1, ToDb(content).c_str());
    update.bind(2, id);
    update.execDML();
  });
}

bool CEverNoteData::DropNotes(const std::string& key) {
  return ChangeTable(key, "CEverNoteData::DropNoteDBTable", [&](const std::string& table) {
    db_->execDML(QVLib::StringUtility::Format("DROP TABLE %s;", table.c_str()).c_str());
  });
}

// Returns -1 for an index outside the last listing. Otherwise it copies the entry and returns the
// listing's size, which counts the welcome note.
int CEverNoteData::GetNote(int index, NoteRecord& note) {
  if (index < 0 || static_cast<size_t>(index) >= cache_.size()) return -1;
  note = cache_[static_cast<size_t>(index)];
  return static_cast<int>(cache_.size());
}

// True only when the table exists and holds at least one row. The welcome note is not counted
// here.
bool CEverNoteData::HasNotes(const std::string& key) {
  const std::string table = TableOf(key, "CEverNoteData::HasNotes");
  if (table.empty()) return false;
  try {
    if (!db_->tableExists(table.c_str())) return false;
    CppSQLite3Query q =
        db_->execQuery(QVLib::StringUtility::Format("SELECT * FROM %s ORDER BY 1;", table.c_str()).c_str());
    return !q.eof();
  } catch (const CppSQLite3Exception& e) {
    LogFailure("CEverNoteData::HasNotes", e.errorMessage());
    return false;
  }
}
