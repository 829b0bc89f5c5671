// INoteData: the notes store of the calendar plug-in module, published under
// the data-object name "modnote".
//
// Short notes are kept in the SQLite database "note.db" in the product's
// resources folder, grouped under a key chosen by the caller (for example a
// date such as "20260115"); each key has its own table, "note" + key, made on
// the first note. A key must consist of ASCII letters and digits only; any
// other key is refused (the false value of the call) and never reaches SQL.
// Every listing ends with a fixed welcome note (id 0), which the panel shows
// as the place to start writing. Changes are announced by posting the
// message "modnoteobserver", method 4, with one string: the table name.
//
// Failures: a database that cannot be opened (missing folder, garbage file)
// makes every call return its false value (0, false, -1); listing still
// yields the welcome note. Nothing is ever written into such a file.
//
// Thread contract: UI thread only. Several processes may use one database
// at once; a note added in one is never lost to a note added in another.
//
// Ownership: the module creates and destroys the object; lists and records
// are copied out to the caller. Texts are narrow GB18030.
//
// The virtual slot order (after IData's destructor, DataInit and
// DataAppExit) is a binary contract with separately built hosts.
#pragma once

#include <string>
#include <vector>

#include "QVCore/IDataMgr.h"
#include "qv/export.h"

namespace QVCalendar {

inline constexpr char kNoteDataName[] = "modnote";
inline constexpr char kNoteObserverMessage[] = "modnoteobserver";
inline constexpr int kNoteChangedMethod = 4;
// The database file in the resources folder, and the start of every key's table name.
inline constexpr char kNoteDbFile[] = "note.db";
inline constexpr char kNoteTablePrefix[] = "note";

struct NoteRequest {
  std::string key;
  std::string content;
  int remind = 0;  // stored with the note; the store never acts on it
};

// A listed note: listing fills id and content; the rest stays 0 / empty.
struct NoteRecord {
  int id = 0;  // 0 only for the welcome note; stored notes count from 1
  std::string spare;
  std::string content;
  int remind = 0;
  int reserved1 = 0;
  int reserved2 = 0;
};

}  // namespace QVCalendar

class QV_EXPORT INoteData : public IData {
 public:
  // Slot 3: makes the key's table when missing, then stores the content
  // unless the key already holds exactly that text: then `alreadyThere` is
  // set to 1 and the result is 1. A new note (announced) and every failure
  // give 0; `alreadyThere` is written only in the first case.
  virtual int AddNote(const QVCalendar::NoteRequest& request, int& alreadyThere) = 0;
  // Slot 4: appends the key's notes in id order, then the welcome note, to
  // `notes` (which is not cleared first) and keeps a copy of the whole list
  // for GetNote. True when the key's table exists.
  virtual bool ListNotes(const std::string& key, std::vector<QVCalendar::NoteRecord>& notes) = 0;
  // Slot 5: deletes every note of the key with exactly this text (announced).
  // False when the key has no table or the database is unusable.
  virtual bool DeleteNote(const std::string& key, const std::string& content) = 0;
  // Slot 6: replaces the text of note `id` (announced); false as above.
  virtual bool UpdateNote(const std::string& key, const std::string& content, int id) = 0;
  // Slot 7: drops the key's table with all its notes (announced); false as above.
  virtual bool DropNotes(const std::string& key) = 0;
  // Slot 8: copies entry `index` of the last listing and returns the
  // listing's size; -1 for an index outside it.
  virtual int GetNote(int index, QVCalendar::NoteRecord& note) = 0;
  // Slot 9: whether the key holds at least one note.
  virtual bool HasNotes(const std::string& key) = 0;
};
