// The notes store on real SQLite files: one database file per test in the
// test's own folder, a second process for the shared-file case.
#include "modules/calendar/note_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QVCore/IMessageManager.h"
#include "QVLib/SQLite3.h"
#include "platform/event_loop.h"
#include "testing/test_util.h"

namespace {

namespace fs = std::filesystem;
using QVCalendar::NoteRecord;
using QVCalendar::NoteRequest;

// The note every listing ends with: the tests below expect it as the last entry, with id 0, even
// when the key has no table or the database cannot be opened.
const std::string kWelcome = "欢迎使用Qelvan记事本，鼠标放在此处可编辑内容试一下吧！";

// Collects the tables announced on "modnoteobserver".
class NoteWatcher : public IMessageObserver {
 public:
  // Each announcement is recorded as "method:first argument"; the tests expect method 4 with the
  // table name, which is the key with "note" in front.
  int OnNotify(int method, QVLib::MessageArgs* args) override {
    tables.push_back(std::to_string(method) + ":" + (args != nullptr && !args->empty() ? (*args)[0].ToString() : ""));
    return 0;
  }
  std::vector<std::string> tables;
};

// Each test gets its own database file, named after the test, in the folder given by QV_TEST_TMP.
// The file is removed before and after the test, and a watcher is attached to the note observer
// message for the test's whole run.
class NoteStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::path(std::getenv("QV_TEST_TMP")) / (std::string(info->name()) + ".db");
    fs::remove(path_);
    bus_ = AfxGetMessageManager();
    ASSERT_NE(bus_, nullptr);
    qv::platform::EventLoop::ForCurrentThread()->RunPending();  // nothing of an earlier test reaches this one
    bus_->AttachMessage(QVCalendar::kNoteObserverMessage, &watcher_, 0);
  }
  void TearDown() override {
    Announced();  // what this test posted goes to its own watcher, not the next test's
    bus_->DetachMessage(QVCalendar::kNoteObserverMessage, &watcher_);
    fs::remove(path_);
  }
  // Delivers what the store posted.
  std::vector<std::string> Announced() {
    // Posted announcements arrive only when the event loop runs. std::exchange hands back what was
    // collected and leaves the list empty, so each call returns only what was posted since the
    // last call.
    qv::platform::EventLoop::ForCurrentThread()->RunPending();
    return std::exchange(watcher_.tables, {});
  }
  // Reduces a listing to its texts. `found` receives what ListNotes returned, which is false for a
  // key without a table even though the welcome note is still listed.
  static std::vector<std::string> Contents(CEverNoteData& store, const std::string& key, bool* found = nullptr) {
    std::vector<NoteRecord> notes;
    const bool ok = store.ListNotes(key, notes);
    if (found != nullptr) *found = ok;
    std::vector<std::string> out;
    for (const NoteRecord& n : notes) out.push_back(n.content);
    return out;
  }
  // The flag starts from the caller's value so a test can see whether AddNote wrote it. AddNote
  // returns 0 for a stored note and 1 for a text already there.
  static int Add(CEverNoteData& store, const std::string& key, const std::string& text, int* already = nullptr) {
    int flag = already != nullptr ? *already : 0;
    const int r = store.AddNote(NoteRequest{key, text, 0}, flag);
    if (already != nullptr) *already = flag;
    return r;
  }

  fs::path path_;
  IMessageManager* bus_ = nullptr;
  NoteWatcher watcher_;
};

TEST_F(NoteStoreTest, AddListUpdateDeleteDropWithWelcomeLast) {
  CEverNoteData store(path_.string());
  ASSERT_TRUE(store.EnsureOpen());

  // Starts true so the check below proves ListNotes set it to false.
  bool found = true;
  EXPECT_EQ(Contents(store, "20260115", &found), std::vector<std::string>{kWelcome});
  EXPECT_FALSE(found) << "a key without a table lists only the welcome note";
  EXPECT_FALSE(store.HasNotes("20260115"));
  EXPECT_FALSE(store.DeleteNote("20260115", "x"));
  EXPECT_FALSE(store.DropNotes("20260115"));

  EXPECT_EQ(Add(store, "20260115", "first"), 0);
  EXPECT_EQ(Add(store, "20260115", "second"), 0);
  EXPECT_EQ(Add(store, "20260115", "third"), 0);
  // Each stored note posts one announcement naming its table.
  EXPECT_EQ(Announced(), (std::vector<std::string>{"4:note20260115", "4:note20260115", "4:note20260115"}));
  EXPECT_TRUE(store.HasNotes("20260115"));

  std::vector<NoteRecord> notes{NoteRecord{}};  // the caller's list is appended to, not replaced
  ASSERT_TRUE(store.ListNotes("20260115", notes));
  // Five entries: the caller's entry, three stored notes and the welcome note.
  ASSERT_EQ(notes.size(), 5u);
  // Ids count from 1 in the order of adding, so notes[1], the first stored note, has id 1.
  EXPECT_EQ(notes[1].id, 1);
  EXPECT_EQ(notes[3].content, "third");
  EXPECT_EQ(notes[4].id, 0);
  EXPECT_EQ(notes[4].content, kWelcome);

  // GetNote indexes the whole last listing; three stored notes give 4.
  EXPECT_EQ(Contents(store, "20260115", &found), (std::vector<std::string>{"first", "second", "third", kWelcome}));
  NoteRecord note;
  // On success GetNote returns the size of the last listing, here 4. An index outside 0..3 returns
  // -1 and leaves `note` as it was.
  EXPECT_EQ(store.GetNote(3, note), 4);
  EXPECT_EQ(note.content, kWelcome);
  note.content = "untouched";
  EXPECT_EQ(store.GetNote(4, note), -1);
  EXPECT_EQ(store.GetNote(-1, note), -1);
  EXPECT_EQ(note.content, "untouched");
  EXPECT_EQ(store.GetNote(1, note), 4);
  EXPECT_EQ(note.id, 2);

  // Another key is another table.
  EXPECT_EQ(Add(store, "20260116", "first"), 0);
  EXPECT_EQ(Contents(store, "20260116"), (std::vector<std::string>{"first", kWelcome}));

  // An update may make two notes equal; deleting by text removes both.
  EXPECT_TRUE(store.UpdateNote("20260115", "first", 2));
  EXPECT_EQ(Contents(store, "20260115"), (std::vector<std::string>{"first", "first", "third", kWelcome}));
  EXPECT_TRUE(store.DeleteNote("20260115", "first"));
  EXPECT_EQ(Contents(store, "20260115"), (std::vector<std::string>{"third", kWelcome}));
  EXPECT_TRUE(store.DeleteNote("20260115", "never stored")) << "the table exists, so the delete succeeds";
  // Drains what the update and deletes posted, so the next check sees only the drop.
  Announced();

  EXPECT_TRUE(store.DropNotes("20260115"));
  EXPECT_EQ(Announced(), std::vector<std::string>{"4:note20260115"});
  EXPECT_FALSE(store.HasNotes("20260115"));
  EXPECT_EQ(Contents(store, "20260115", &found), std::vector<std::string>{kWelcome});
  EXPECT_FALSE(found);
  EXPECT_EQ(Contents(store, "20260116"), (std::vector<std::string>{"first", kWelcome}));
}

TEST_F(NoteStoreTest, IdenticalTextIsStoredOnceAndNotAnnouncedAgain) {
  CEverNoteData store(path_.string());
  // 7 is a value AddNote never writes, so any write to the flag would show.
  int already = 7;
  EXPECT_EQ(Add(store, "k1", "same", &already), 0);
  EXPECT_EQ(already, 7) << "a new note leaves the flag alone";
  Announced();
  // A duplicate returns 1, sets the flag to 1 and posts nothing.
  EXPECT_EQ(Add(store, "k1", "same", &already), 1);
  EXPECT_EQ(already, 1);
  EXPECT_TRUE(Announced().empty());
  EXPECT_EQ(Contents(store, "k1"), (std::vector<std::string>{"same", kWelcome}));
  // The same text under another key is another note.
  already = 0;
  EXPECT_EQ(Add(store, "k2", "same", &already), 0);
  EXPECT_EQ(already, 0);
}

TEST_F(NoteStoreTest, TextRoundTripsWhateverItHolds) {
  // Quotes, percent signs, text shaped like a statement, non-ASCII text and a newline must all
  // come back byte for byte.
  const std::vector<std::string> texts = {
      "it's Bob's",
      "'; DROP TABLE notek; --",
      "''",
      "100% done %s %d %n",
      "明天下午三点开会：三楼会议室",
      "混合 mixed 'quote' 和 100%",
      "line one\nline two",
  };
  CEverNoteData store(path_.string());
  for (const std::string& text : texts) EXPECT_EQ(Add(store, "k", text), 0) << text;
  std::vector<std::string> expected = texts;
  expected.push_back(kWelcome);
  EXPECT_EQ(Contents(store, "k"), expected);
  for (const std::string& text : texts) {
    int already = 0;
    // Each text is found again by exact comparison, so a second add stores nothing.
    EXPECT_EQ(Add(store, "k", text, &already), 1) << "found again: " << text;
  }
  // Update and delete find quoted text too.
  std::vector<NoteRecord> notes;
  store.ListNotes("k", notes);
  // notes[0] is the first text added; the new text keeps its doubled and single quotes literally,
  // as the front of the listing shows.
  EXPECT_TRUE(store.UpdateNote("k", "it''s 'new'", notes[0].id));
  EXPECT_TRUE(store.DeleteNote("k", "'; DROP TABLE notek; --"));
  EXPECT_EQ(Contents(store, "k").front(), "it''s 'new'");
  // Seven texts, minus the deleted one, plus the welcome note give seven again.
  EXPECT_EQ(Contents(store, "k").size(), texts.size());
}

TEST_F(NoteStoreTest, KeyThatIsNotLettersAndDigitsIsRefused) {
  CEverNoteData store(path_.string());
  ASSERT_EQ(Add(store, "safe", "kept"), 0);
  Announced();
  // Each key holds at least one character outside ASCII letters and digits.
  for (const std::string key : {"x; DROP TABLE notesafe", "a b", "k'", "a-b", "日期", "k\n", "safe--"}) {
    int already = 5;
    // A refused key returns 0, like a new note, but it leaves the flag alone and makes no table.
    EXPECT_EQ(Add(store, key, "text", &already), 0) << key;
    EXPECT_EQ(already, 5) << key;
    bool found = true;
    EXPECT_EQ(Contents(store, key, &found), std::vector<std::string>{kWelcome}) << key;
    EXPECT_FALSE(found) << key;
    EXPECT_FALSE(store.HasNotes(key)) << key;
    EXPECT_FALSE(store.DeleteNote(key, "kept")) << key;
    EXPECT_FALSE(store.UpdateNote(key, "changed", 1)) << key;
    EXPECT_FALSE(store.DropNotes(key)) << key;
  }
  EXPECT_TRUE(Announced().empty());
  EXPECT_EQ(Contents(store, "safe"), (std::vector<std::string>{"kept", kWelcome}));

  // Reads the file directly: only one table whose name starts with "note" may exist, the one for
  // "safe".
  QVLib::SQLITE3::CppSQLite3DB raw;
  raw.open(path_.string().c_str());
  EXPECT_EQ(raw.execScalar("SELECT count(*) FROM sqlite_master WHERE type='table' AND name LIKE 'note%';"), 1);
}

TEST_F(NoteStoreTest, GarbageFileGivesFalseValuesAndStaysUntouched) {
  const std::string garbage = "this is not an SQLite database, just text\n\x01\x02\xff\xfe";
  // A file that is not an SQLite database; its bytes are compared again after the store is gone.
  std::ofstream(path_, std::ios::binary) << std::string(4096, 'x') << garbage;
  {
    CEverNoteData store(path_.string());
    EXPECT_FALSE(store.EnsureOpen());
    int already = 3;
    EXPECT_EQ(Add(store, "k", "text", &already), 0);
    EXPECT_EQ(already, 3);
    bool found = true;
    EXPECT_EQ(Contents(store, "k", &found), std::vector<std::string>{kWelcome});
    EXPECT_FALSE(found);
    NoteRecord note;
    // A failed listing leaves only the welcome note in the cache, so GetNote(0) reports a size of
    // 1.
    EXPECT_EQ(store.GetNote(0, note), 1);
    EXPECT_EQ(note.content, kWelcome);
    EXPECT_FALSE(store.HasNotes("k"));
    EXPECT_FALSE(store.DeleteNote("k", "text"));
    EXPECT_FALSE(store.UpdateNote("k", "text", 1));
    EXPECT_FALSE(store.DropNotes("k"));
  }
  // The whole file is unchanged, so the store neither repaired nor overwrote it.
  EXPECT_EQ(qvtest::Slurp(path_), std::string(4096, 'x') + garbage);
}

TEST_F(NoteStoreTest, TextIsUtf8OnDiskAndOlderAnsiRowsAreFoundByTheirText) {
  {
    // The scope closes the store before the raw connection opens the file.
    CEverNoteData store(path_.string());
    ASSERT_EQ(Add(store, "k", "年"), 0);
  }
  QVLib::SQLITE3::CppSQLite3DB raw;
  raw.open(path_.string().c_str());
  {
    QVLib::SQLITE3::CppSQLite3Query q = raw.execQuery("SELECT CONTENT FROM notek;");
    // The text is stored in its UTF-8 form.
    EXPECT_STREQ(q.getStringField(0), "\xE5\xB9\xB4");
  }
  // Rows whose text an earlier version wrote as ANSI bytes (年, 月, 日):
  // handed out as they are.
  raw.execDML("INSERT INTO notek VALUES (NULL, X'C4EA', 0);");
  raw.execDML("INSERT INTO notek VALUES (NULL, X'D4C2', 0);");
  raw.execDML("INSERT INTO notek VALUES (NULL, X'C8D5', 0);");
  // Rows with ID below 4 become text and the last row stays a blob, so both storage kinds are
  // exercised.
  raw.execDML("UPDATE notek SET CONTENT = CAST(CONTENT AS TEXT) WHERE ID < 4;");
  raw.close();
  CEverNoteData store(path_.string());
  // The UTF-8 row comes back converted, and the raw rows come back as stored; all of them equal
  // the same literals.
  EXPECT_EQ(Contents(store, "k"), (std::vector<std::string>{"年", "年", "月", "日", kWelcome}));
  // They are found by their text like any other, whether stored as text or
  // as bytes: adding the text again stores nothing, deleting it removes them.
  for (const std::string text : {"月", "日"}) {
    int already = 0;
    EXPECT_EQ(Add(store, "k", text, &already), 1) << text;
    EXPECT_EQ(already, 1) << text;
  }
  EXPECT_TRUE(store.DeleteNote("k", "月"));
  EXPECT_TRUE(store.DeleteNote("k", "日"));
  EXPECT_EQ(Contents(store, "k"), (std::vector<std::string>{"年", "年", kWelcome}));
  EXPECT_TRUE(store.DeleteNote("k", "年"));
  EXPECT_EQ(Contents(store, "k"), std::vector<std::string>{kWelcome});
}

TEST_F(NoteStoreTest, DatabaseIsOpenedOnFirstUseNotAtConstruction) {
  // The module makes the store when it loads, before anybody asks for
  // notes: a database held by another program must not stall that.
  CEverNoteData store(path_.string());
  // Construction alone does not create the file.
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(store.HasNotes("k"));
  // The first call that needs the database creates it.
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(Add(store, "k", "kept"), 0);
  EXPECT_TRUE(store.HasNotes("k"));
}

TEST_F(NoteStoreTest, TwoProcessesAddingAtOnceLoseNothing) {
  constexpr int kCount = 40;
  // Each process adds its own notes and the same shared ones, into a
  // database neither has made yet.
  const fs::path go = path_.string() + ".go";
  fs::remove(go);
  const std::string run = std::string(QV_NOTE_WRITER) + " " + path_.string();
  const std::string count = " " + std::to_string(kCount) + " " + go.string();
  // Both writers run in the background and get the path of the go file, which the shell creates
  // 0.2 s later. Each pid is waited for, and the exit status ORs both results, so either writer
  // failing fails the test.
  const std::string cmd = run + " a" + count + " & a=$!; " + run + " b" + count +
                          " & b=$!; sleep 0.2; touch " + go.string() +
                          "; wait $a; ra=$?; wait $b; rb=$?; exit $((ra | rb))";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  fs::remove(go);

  CEverNoteData store(path_.string());
  std::vector<std::string> all = Contents(store, "shared");
  ASSERT_EQ(all.back(), kWelcome);
  all.pop_back();
  // The two processes interleave their rows, so listings are compared in sorted order.
  std::sort(all.begin(), all.end());
  std::vector<std::string> expected;
  for (int i = 0; i < kCount; ++i) {
    expected.push_back("a" + std::to_string(i));
    expected.push_back("b" + std::to_string(i));
    // Each shared text appears once, although both processes added it.
    expected.push_back("both" + std::to_string(i));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}

}  // namespace
