// CEverNoteData: the notes store behind INoteData ("modnote").
//
// Note texts are stored as UTF-8, the text encoding of SQLite, and handed
// out as GB18030 again; a stored text that is not UTF-8 (written by a
// program that put the ANSI bytes in directly) is handed out unchanged and
// is found by its text like any other (duplicate check, delete).
//
// The database is opened on first use, not at construction: the module
// makes the store when it loads, and a database that another program holds
// must stall only a caller that asks for notes. A failed open is tried
// again on the next call.
//
// Thread contract: UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "calendar/INoteData.h"

namespace QVLib::SQLITE3 {
class CppSQLite3DB;
}  // namespace QVLib::SQLITE3

class CEverNoteData : public INoteData {
 public:
  // Uses "note.db" in the resources folder of the data root.
  CEverNoteData();
  // Uses the database at `path` (GB18030).
  explicit CEverNoteData(const std::string& path);
  ~CEverNoteData() override;
  CEverNoteData(const CEverNoteData&) = delete;
  CEverNoteData& operator=(const CEverNoteData&) = delete;

  void DataInit() override {}
  void DataAppExit() override {}
  int AddNote(const QVCalendar::NoteRequest& request, int& alreadyThere) override;
  bool ListNotes(const std::string& key, std::vector<QVCalendar::NoteRecord>& notes) override;
  bool DeleteNote(const std::string& key, const std::string& content) override;
  bool UpdateNote(const std::string& key, const std::string& content, int id) override;
  bool DropNotes(const std::string& key) override;
  int GetNote(int index, QVCalendar::NoteRecord& note) override;
  bool HasNotes(const std::string& key) override;

  // Opens the database unless it is open; whether it is usable.
  bool EnsureOpen();
  // ASCII letters and digits only (the empty key included): such a key
  // makes a valid table name and cannot change the meaning of a statement.
  static bool IsValidKey(const std::string& key);

 private:
  // The key's table name, or empty when the key is refused or the
  // database cannot be opened.
  std::string TableOf(const std::string& key, const char* operation);
  // Runs one change on an existing table; false when the table is missing
  // or SQLite fails.
  template <typename Change>
  bool ChangeTable(const std::string& key, const char* operation, Change change);
  void Notify(const std::string& table);

  std::string path_;                                  // GB18030; empty without a resources folder
  std::unique_ptr<QVLib::SQLITE3::CppSQLite3DB> db_;  // null until opened
  QVCalendar::NoteRecord welcome_;
  std::vector<QVCalendar::NoteRecord> cache_;  // the last listing
};
