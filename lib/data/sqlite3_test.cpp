/*
 * Tests the SQLite wrapper classes from outside, through the public calls only: the exception's
 * message format, the connection, statements, queries and tables, and the binary text codec. The
 * SQLiteLayer fixture opens a fresh database file for each test and creates table t. Tests then
 * check results, and check every failure through Thrown, which turns a CppSQLite3Exception into a
 * code and message pair. Copy and assignment of statements, queries and tables hand the underlying
 * handle to the target, so the tests also check that the source object then throws.
 */
#include "QVLib/SQLite3.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace QVLib::SQLITE3;

namespace {

std::string TmpDir() {
  // Setting QV_TEST_TMP moves every test file to another directory; without it, files go under
  // /tmp.
  const char* dir = std::getenv("QV_TEST_TMP");
  return dir != nullptr ? dir : "/tmp";
}

// Runs f and returns the exception it throws (code -1 when it throws none).
template <typename F>
std::pair<int, std::string> Thrown(F f) {
  // Only CppSQLite3Exception is caught; any other exception goes on to gtest and fails the test.
  try {
    f();
  } catch (const CppSQLite3Exception& e) {
    return {e.errorCode(), e.errorMessage()};
  }
  // -1 is not a code any case here expects, so a call that should have thrown fails the code
  // check.
  return {-1, ""};
}

class SQLiteLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file is named after the test, so two tests never share a file; removing it first stops
    // the create table below from failing on a table left by an earlier run.
    path_ = TmpDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
    std::filesystem::remove(path_);
    db_.open(path_.c_str());
    // id is an integer primary key, so lastRowId returns the id of the last inserted row.
    db_.execDML("create table t(id integer primary key, name text, n int, f real, b blob)");
  }
  void TearDown() override {
    // Closing before removing means the file is not still held open by the connection when it is
    // deleted.
    db_.close();
    std::filesystem::remove(path_);
  }
  std::string path_;
  CppSQLite3DB db_;
};

}  // namespace

// Each message is the code's name, the code in brackets, then the detail: codes with no known name
// (28, -3) print UNKNOWN_ERROR, and a null detail prints NULL.
TEST(CppSQLite3Exception, MessageIsNameCodeDetail) {
  struct Case {
    int code;
    const char* detail;
    const char* message;
  } cases[] = {
      {CPPSQLITE_ERROR, "Invalid scalar query", "CPPSQLITE_ERROR[1000]: Invalid scalar query"},
      {0, "fine", "SQLITE_OK[0]: fine"},
      {5, "database is locked", "SQLITE_BUSY[5]: database is locked"},
      {14, "x", "SQLITE_CANTOPEN[14]: x"},
      {26, "x", "SQLITE_NOTADB[26]: x"},
      {27, "x", "SQLITE_NOTICE[27]: x"},
      {28, "x", "UNKNOWN_ERROR[28]: x"},
      {100, "x", "SQLITE_ROW[100]: x"},
      {101, "x", "SQLITE_DONE[101]: x"},
      {-3, "x", "UNKNOWN_ERROR[-3]: x"},
      {1, nullptr, "SQLITE_ERROR[1]: NULL"},
  };
  for (const Case& c : cases) {
    CppSQLite3Exception e(c.code, c.detail);
    EXPECT_EQ(e.errorCode(), c.code);
    EXPECT_STREQ(e.errorMessage(), c.message);
    // Both the copy and the assigned object must keep the full message, so the message text is not
    // tied to the source's lifetime.
    CppSQLite3Exception copy(e);
    CppSQLite3Exception assigned(0, "other");
    assigned = e;
    EXPECT_STREQ(copy.errorMessage(), c.message);
    EXPECT_STREQ(assigned.errorMessage(), c.message);
  }
}

TEST_F(SQLiteLayer, ExecScalarAndDmlCounts) {
  EXPECT_EQ(db_.execScalar("select count(*) from t"), 0);
  // On an empty table the query returns no row, and with no default value given this throws
  // instead of returning a value.
  auto [code, msg] = Thrown([&] { db_.execScalar("select n from t"); });
  EXPECT_EQ(code, 1000);
  EXPECT_EQ(msg, "CPPSQLITE_ERROR[1000]: Invalid scalar query");

  EXPECT_EQ(db_.execDML("insert into t(name, n) values('a', 1), ('b', 2), ('c', NULL)"), 3);
  // A statement that changes no rows reports 0, not the insert's count again.
  EXPECT_EQ(db_.execDML("create table u(x)"), 0);
  EXPECT_EQ(db_.execDML("update t set n = 5 where n is not null"), 2);
  // Row 'c' holds NULL in n, so the default -9 is returned and not 0.
  EXPECT_EQ(db_.execScalar("select n from t where name = 'c'", -9), -9);
  // The update set both non-null rows to 5, so the sum is 5 + 5 = 10.
  EXPECT_EQ(db_.execScalar("select sum(n) from t"), 10);
  // The three-row insert gave ids 1 to 3, and neither the create nor the update changed the last
  // insert id.
  EXPECT_EQ(db_.lastRowId(), 3);
  EXPECT_TRUE(db_.tableExists("u"));
  EXPECT_FALSE(db_.tableExists("nope"));
  // A name with quotes matches no table and returns false, not true for every table.
  EXPECT_FALSE(db_.tableExists("t' or '1'='1"));
  EXPECT_TRUE(db_.IsAutoCommitOn());
  db_.execDML("begin");
  EXPECT_FALSE(db_.IsAutoCommitOn());
  // Rolling back leaves the connection in autocommit again before TearDown closes it.
  db_.execDML("rollback");
}

TEST_F(SQLiteLayer, SqlErrorsCarrySQLiteCodeAndMessage) {
  struct Case {
    const char* sql;
    int code;
    const char* message;
  } cases[] = {
      {"selec 1", 1, "SQLITE_ERROR[1]: near \"selec\": syntax error"},
      {"select * from missing", 1, "SQLITE_ERROR[1]: no such table: missing"},
      {"insert into t(id) values(1); insert into t(id) values(1)", 19,
       "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: t.id"},
  };
  for (const Case& c : cases) {
    auto dml = Thrown([&] { db_.execDML(c.sql); });
    EXPECT_EQ(dml.first, c.code) << c.sql;
    EXPECT_EQ(dml.second, c.message) << c.sql;
    // The two-statement case is checked through execDML only, where the second insert hits the
    // UNIQUE error after the first has run.
    if (std::strchr(c.sql, ';') != nullptr) continue;
    EXPECT_EQ(Thrown([&] { db_.execQuery(c.sql); }).second, c.message);
    EXPECT_EQ(Thrown([&] { db_.getTable(c.sql); }).second, c.message);
    EXPECT_EQ(Thrown([&] { db_.compileStatement(c.sql); }).second, c.message);
  }

  CppSQLite3DB closed;
  EXPECT_FALSE(closed.IsValid());
  // Each call on a connection that was never opened, lastRowId included, throws the same error
  // before any SQLite call.
  for (auto op : std::vector<std::function<void()>>{
           [&] { closed.execDML("select 1"); }, [&] { closed.execQuery("select 1"); },
           [&] { closed.execScalar("select 1"); }, [&] { closed.getTable("select 1"); },
           [&] { closed.compileStatement("select 1"); }, [&] { closed.lastRowId(); }}) {
    EXPECT_EQ(Thrown(op).second, "CPPSQLITE_ERROR[1000]: Database not open");
  }
}

TEST_F(SQLiteLayer, StatementBindsEveryTypeByIndexAndName) {
  const unsigned char blob[] = {0, 1, 39, 255, 0};
  CppSQLite3Statement ins = db_.compileStatement("insert into t(name, n, f, b) values(?1, ?2, ?3, ?4)");
  // Indices start at 1, matching the ?1 to ?4 placeholders.
  ins.bind(1, "one");
  ins.bind(2, 7);
  ins.bind(3, 2.5);
  ins.bind(4, blob, sizeof blob);
  EXPECT_EQ(ins.execDML(), 1);
  ins.bindNull(1);
  ins.bindNull(2);
  ins.bindNull(3);
  ins.bindNull(4);
  // The statement runs a second time after execDML with new bindings, so execDML leaves it ready
  // to run again.
  EXPECT_EQ(ins.execDML(), 1);

  CppSQLite3Statement named = db_.compileStatement("insert into t(name, n, f, b) values(:s, @i, $d, :b)");
  // The prefix is part of the name, and the index follows the parameter's position in the SQL.
  EXPECT_EQ(named.bindParameterIndex("@i"), 2);
  named.bind(":s", "two");
  named.bind("@i", 8);
  named.bind("$d", 0.25);
  // Only the first two bytes of blob are bound.
  named.bind(":b", blob, 2);
  EXPECT_EQ(named.execDML(), 1);
  // Only :s is reset; @i, $d and :b keep their values, so the fourth row has a NULL name but n =
  // 8.
  named.bindNull(":s");
  EXPECT_EQ(named.execDML(), 1);

  auto unknown = Thrown([&] { named.bind(":nope", 1); });
  EXPECT_EQ(unknown.first, 1000);
  EXPECT_EQ(unknown.second, "CPPSQLITE_ERROR[1000]: Parameter ':nope' is not valid for this statement");
  auto range = Thrown([&] { named.bind(9, 1); });
  // An unknown name is rejected by the wrapper (1000), but a bad index is passed to SQLite and
  // comes back as its range error (25).
  EXPECT_EQ(range.first, 25);
  EXPECT_EQ(range.second, "SQLITE_RANGE[25]: Error binding int param");
  EXPECT_EQ(Thrown([&] { named.bind(9, "s"); }).second, "SQLITE_RANGE[25]: Error binding string param");
  // Index 0 is out of range too, since parameters start at 1.
  EXPECT_EQ(Thrown([&] { named.bindNull(0); }).second, "SQLITE_RANGE[25]: Error binding NULL param");

  CppSQLite3Query q = db_.execQuery("select name, n, f, b from t order by id");
  ASSERT_FALSE(q.eof());
  EXPECT_STREQ(q.getStringField(0), "one");
  EXPECT_EQ(q.getIntField("n"), 7);
  EXPECT_EQ(q.getInt64Field(1), 7);
  EXPECT_DOUBLE_EQ(q.getFloatField("f"), 2.5);
  int len = 0;
  const unsigned char* got = q.getBlobField("b", len);
  ASSERT_EQ(len, static_cast<int>(sizeof blob));
  EXPECT_EQ(std::memcmp(got, blob, sizeof blob), 0);
  EXPECT_EQ(q.fieldDataType(3), 4 /* SQLITE_BLOB */);
  // Row two is the all-NULL insert, so every getter returns the default it was given.
  q.nextRow();
  EXPECT_TRUE(q.fieldIsNull(0));
  EXPECT_TRUE(q.fieldIsNull("b"));
  EXPECT_STREQ(q.getStringField(0, "dflt"), "dflt");
  EXPECT_EQ(q.getIntField(1, -1), -1);
  EXPECT_EQ(q.getInt64Field("n", -2), -2);
  EXPECT_DOUBLE_EQ(q.getFloatField(2, 9.5), 9.5);
  EXPECT_EQ(q.fieldValue(0), nullptr);
  // For a NULL blob the length is set to 0 as well as returning null.
  EXPECT_EQ(q.getBlobField(3, len), nullptr);
  EXPECT_EQ(len, 0);
  q.nextRow();
  EXPECT_STREQ(q.fieldValue("name"), "two");
  q.nextRow();
  // Rows are one, NULL, two and the row with a NULL name; this fourth step moves past the last
  // row.
  q.nextRow();
  EXPECT_TRUE(q.eof());
}

TEST_F(SQLiteLayer, FieldAccessOutOfRange) {
  db_.execDML("insert into t(name) values('x')");
  CppSQLite3Query q = db_.execQuery("select id, name as label from t");
  EXPECT_EQ(q.numFields(), 2);
  // The alias replaces the column name, so "name" is no longer a valid field name.
  EXPECT_STREQ(q.fieldName(1), "label");
  EXPECT_STRCASEEQ(q.fieldDeclType(1), "text");
  EXPECT_EQ(q.fieldIndex("label"), 1);
  const std::string badIndex = "CPPSQLITE_ERROR[1000]: Invalid field index requested";
  const std::string badName = "CPPSQLITE_ERROR[1000]: Invalid field name requested";
  EXPECT_EQ(Thrown([&] { q.fieldValue(-1); }).second, badIndex);
  EXPECT_EQ(Thrown([&] { q.fieldValue(2); }).second, badIndex);
  EXPECT_EQ(Thrown([&] { q.getIntField(2); }).second, badIndex);
  EXPECT_EQ(Thrown([&] { q.fieldName(2); }).second, badIndex);
  // Name lookup uses the result column names, so the table's own column name fails.
  EXPECT_EQ(Thrown([&] { q.fieldValue("name"); }).second, badName);

  CppSQLite3Table tb = db_.getTable("select id, name as label from t");
  EXPECT_EQ(Thrown([&] { tb.fieldValue(2); }).second, badIndex);
  EXPECT_EQ(Thrown([&] { tb.fieldValue(-1); }).second, badIndex);
  EXPECT_EQ(Thrown([&] { tb.fieldName(2); }).second, badIndex);
  EXPECT_EQ(Thrown([&] { tb.fieldIsNull("name"); }).second, badName);
  // The table holds one row, so only index 0 is valid.
  EXPECT_EQ(Thrown([&] { tb.setRow(1); }).second, "CPPSQLITE_ERROR[1000]: Invalid row index requested");
  EXPECT_EQ(Thrown([&] { tb.setRow(-1); }).second, "CPPSQLITE_ERROR[1000]: Invalid row index requested");
}

TEST_F(SQLiteLayer, TableReadsNumbersFromText) {
  db_.execDML("insert into t(name, n, f) values('12abc', 3, 2.5), (NULL, NULL, NULL), ('x', -4, 1e3)");
  CppSQLite3Table tb = db_.getTable("select name, n, f from t order by id");
  EXPECT_EQ(tb.numRows(), 3);
  EXPECT_EQ(tb.numFields(), 3);
  EXPECT_STREQ(tb.fieldName(2), "f");
  // Values come back as text, so the integer getter reads leading digits: "12abc" gives 12 and "x"
  // gives 0.
  EXPECT_EQ(tb.getIntField(0), 12);  // leading digits
  EXPECT_EQ(tb.getIntField("n"), 3);
  EXPECT_DOUBLE_EQ(tb.getFloatField(2), 2.5);
  tb.setRow(1);
  EXPECT_TRUE(tb.fieldIsNull(0));
  EXPECT_EQ(tb.getIntField(1, -1), -1);
  EXPECT_DOUBLE_EQ(tb.getFloatField("f", 0.5), 0.5);
  EXPECT_STREQ(tb.getStringField("name", "none"), "none");
  tb.setRow(2);
  EXPECT_EQ(tb.getIntField(0), 0);
  EXPECT_EQ(tb.getIntField("n"), -4);
  // The text of 1e3 is read as 1000.
  EXPECT_DOUBLE_EQ(tb.getFloatField("f"), 1000);

  // Copying hands the results over; the source is empty afterwards.
  CppSQLite3Table moved(tb);
  EXPECT_EQ(moved.numRows(), 3);
  EXPECT_EQ(Thrown([&] { tb.numRows(); }).second, "CPPSQLITE_ERROR[1000]: Null Results pointer");
  moved.finalize();
  // finalize frees the results, so the table then throws like an emptied source.
  EXPECT_EQ(Thrown([&] { moved.fieldValue(0); }).second, "CPPSQLITE_ERROR[1000]: Null Results pointer");
}

TEST_F(SQLiteLayer, CopiesTransferOwnership) {
  const std::string nullVm = "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer";
  CppSQLite3Statement a = db_.compileStatement("insert into t(n) values(?)");
  CppSQLite3Statement b(a);
  // After the copy only b holds the compiled statement.
  EXPECT_EQ(Thrown([&] { a.execDML(); }).second, nullVm);
  b.bind(1, 1);
  EXPECT_EQ(b.execDML(), 1);
  CppSQLite3Statement c;
  c = b;
  EXPECT_EQ(Thrown([&] { b.bind(1, 2); }).second, nullVm);
  // c took b's statement with the value 1 still bound, so the table now has two rows with n = 1.
  EXPECT_EQ(c.execDML(), 1);
  c.finalize();
  EXPECT_EQ(Thrown([&] { c.execQuery(); }).second, nullVm);

  CppSQLite3Query q = db_.execQuery("select n from t");
  CppSQLite3Query r(q);
  EXPECT_EQ(Thrown([&] { q.eof(); }).second, nullVm);
  // Row one of the two inserted rows holds n = 1.
  EXPECT_EQ(r.getIntField(0), 1);
  CppSQLite3Query s;
  s = r;
  EXPECT_EQ(Thrown([&] { r.nextRow(); }).second, nullVm);
  s.nextRow();
  // s continues r's position, so one step reaches the second row and not the end.
  EXPECT_FALSE(s.eof());
  s.finalize();
  EXPECT_EQ(Thrown([&] { s.numFields(); }).second, nullVm);
}

// A row that fails while stepping: the query gives up its statement, and the
// statement it came from stays usable and is finalized exactly once.
TEST_F(SQLiteLayer, StepErrorMidQuery) {
  // abs of the smallest 64-bit integer cannot be represented, so stepping onto the second row
  // fails.
  db_.execDML("insert into t(n) values(1); insert into t(n) values(-9223372036854775808)");
  CppSQLite3Statement stmt = db_.compileStatement("select abs(n) from t order by id");
  {
    CppSQLite3Query q = stmt.execQuery();
    EXPECT_EQ(q.getIntField(0), 1);
    auto err = Thrown([&] { q.nextRow(); });
    EXPECT_EQ(err.second, "SQLITE_ERROR[1]: integer overflow");
    // After the failure the query holds no statement, and every later call throws.
    EXPECT_EQ(Thrown([&] { q.eof(); }).second, "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
  }
  CppSQLite3Query again = stmt.execQuery();
  // The statement can be run again and still returns the first row.
  EXPECT_EQ(again.getIntField(0), 1);
  again.finalize();
  stmt.finalize();

  CppSQLite3Query owned = db_.execQuery("select abs(n) from t order by id");
  // A query that compiled its own statement reports the same SQLite code, and the connection stays
  // usable for the count below.
  EXPECT_EQ(Thrown([&] { owned.nextRow(); }).first, 1);
  EXPECT_EQ(db_.execScalar("select count(*) from t"), 2);
}

TEST(CppSQLite3DB, OpenFailuresUseSQLiteCodeAndMessage) {
  const std::string cantOpen = "SQLITE_CANTOPEN[14]: unable to open database file";
  const std::string notUtf8 = TmpDir() + "/\xC4\xEA.db";  // GB18030 bytes, not UTF-8
  const std::string noDir = TmpDir() + "/missing-dir/x.db";
  // TmpDir() itself is a directory, which SQLite also cannot open as a database file.
  for (const std::string& path : {notUtf8, noDir, TmpDir()}) {
    CppSQLite3DB db;
    auto err = Thrown([&] { db.open(path.c_str()); });
    EXPECT_EQ(err.first, 14) << path;
    EXPECT_EQ(err.second, cantOpen) << path;
    EXPECT_FALSE(db.IsValid());
  }
  // A failed open of the first path leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(notUtf8));

  // Reopening closes the previous connection; a closed connection can reopen.
  const std::string a = TmpDir() + "/reopen-a.db", b = TmpDir() + "/reopen-b.db";
  CppSQLite3DB db;
  db.open(a.c_str());
  db.execDML("create table x(v)");
  db.open(b.c_str());
  // b is a new file, so table x from a is not there: the open of b replaced the connection to a.
  EXPECT_FALSE(db.tableExists("x"));
  db.close();
  // A second close on a closed connection does not throw.
  db.close();
  db.open(a.c_str());
  EXPECT_TRUE(db.tableExists("x"));
  db.close();
  std::filesystem::remove(a);
  std::filesystem::remove(b);

  // A file that is not a database is reported by SQLite on first use.
  const std::string junk = TmpDir() + "/junk.db";
  {
    FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The file is filled with the same character and has nothing in it that SQLite reads as a
    // database header.
    std::string text(4096, 'j');
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  db.open(junk.c_str());
  auto err = Thrown([&] { db.execScalar("select count(*) from sqlite_master"); });
  EXPECT_EQ(err.first, 26);
  EXPECT_EQ(err.second, "SQLITE_NOTADB[26]: file is not a database");
  db.close();
  std::filesystem::remove(junk);
}

TEST(CppSQLite3Buffer, FormatUsesSQLiteConversions) {
  CppSQLite3Buffer buf;
  // A buffer that has formatted nothing converts to an empty string, and so does one after clear.
  EXPECT_STREQ(static_cast<const char*>(buf), "");
  // %q doubles each quote, while %Q also wraps the text in quotes and writes NULL for a null
  // pointer.
  EXPECT_STREQ(buf.format("insert into t values('%q', %Q, %d)", "it's", static_cast<const char*>(nullptr), 5),
               "insert into t values('it''s', NULL, 5)");
  EXPECT_STREQ(buf.format("%Q", "a'b"), "'a''b'");
  buf.clear();
  EXPECT_STREQ(static_cast<const char*>(buf), "");
}

TEST(CppSQLite3Binary, EncodesAndDecodes) {
  std::vector<unsigned char> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  struct Case {
    std::vector<unsigned char> in;
    std::vector<unsigned char> encoded;  // empty: only the round trip is checked
  } cases[] = {
      {{}, {'x'}},
      // Offset 1 would meet the byte 1 itself; offset 2 meets nothing.
      {{1}, {2, 0xFF}},
      {{0, 0, 0}, {1, 0xFF, 0xFF, 0xFF}},
      {{0, 1, 40}, {2, 0xFE, 0xFF, 38}},
      // All 256 values: every offset meets three bytes, so the first (1) wins
      // and 1, 2 and 40 are escaped.
      {all, {}},
      {std::vector<unsigned char>(1000, '\''), {}},
  };
  // Each case checks that the encoding has no quote character and that it decodes to the same
  // length and bytes.
  for (const Case& c : cases) {
    CppSQLite3Binary bin;
    bin.setBinary(c.in.data(), static_cast<int>(c.in.size()));
    std::string enc(reinterpret_cast<const char*>(bin.getEncoded()));
    if (!c.encoded.empty()) {
      EXPECT_EQ(enc, std::string(c.encoded.begin(), c.encoded.end()));
    }
    EXPECT_EQ(enc.find('\''), std::string::npos);
    CppSQLite3Binary back;
    back.setEncoded(reinterpret_cast<const unsigned char*>(enc.c_str()));
    ASSERT_EQ(back.getBinaryLength(), static_cast<int>(c.in.size()));
    EXPECT_TRUE(c.in.empty() || std::memcmp(back.getBinary(), c.in.data(), c.in.size()) == 0);
  }
  CppSQLite3Binary allBin;
  allBin.setBinary(all.data(), 256);
  const unsigned char* e = allBin.getEncoded();
  EXPECT_EQ(e[0], 1);
  // One offset byte, 256 data bytes and one extra byte for each of the three escaped values: 1 +
  // 256 + 3 = 260.
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(e)), 1u + 256 + 3);
}

TEST(CppSQLite3Binary, BadTextAndForeignEncodings) {
  const std::string cannot = "CPPSQLITE_ERROR[1000]: Cannot decode binary";
  // None of these strings throws at setEncoded; decoding, and its error, happen in getBinary.
  for (const char* text : {"\x05\x01\x04", "\x05\x01", "\x05\x61\x01\xFF\x62"}) {
    CppSQLite3Binary bin;
    bin.setEncoded(reinterpret_cast<const unsigned char*>(text));
    EXPECT_EQ(Thrown([&] { bin.getBinary(); }).second, cannot) << text;
  }
  CppSQLite3Binary empty;
  empty.setEncoded(reinterpret_cast<const unsigned char*>(""));
  EXPECT_EQ(empty.getBinaryLength(), 0);

  // Text written by another encoder may leave quotes unescaped: it decodes,
  // and encoding the result again needs more room than that text took.
  std::string foreign = "\x02";
  // Each group is 254 plain bytes and two two-byte escapes, so it decodes to 256 bytes, and four
  // groups give 4 * 256.
  for (int k = 0; k < 4; ++k) {
    for (int c = 2; c < 256; ++c) foreign += static_cast<char>(c);
    foreign += "\x01\x01\x01\x02";
  }
  CppSQLite3Binary bin;
  bin.setEncoded(reinterpret_cast<const unsigned char*>(foreign.c_str()));
  ASSERT_EQ(bin.getBinaryLength(), 4 * 256);
  std::vector<unsigned char> decoded(bin.getBinary(), bin.getBinary() + 4 * 256);
  std::string again(reinterpret_cast<const char*>(bin.getEncoded()));
  // The plain bytes include the quote character, which this encoder escapes, so the new text is
  // longer.
  EXPECT_GT(again.size(), foreign.size());
  CppSQLite3Binary back;
  back.setEncoded(reinterpret_cast<const unsigned char*>(again.c_str()));
  ASSERT_EQ(back.getBinaryLength(), 4 * 256);
  EXPECT_EQ(std::memcmp(back.getBinary(), decoded.data(), decoded.size()), 0);
}

#ifdef QV_SQLITE_WRITER
// Two processes write into one file at once; the busy time-out makes each
// wait for the other's transactions instead of failing.
TEST(CppSQLite3DB, TwoProcessesWriteOneFile) {
  const std::string path = TmpDir() + "/shared.db";
  std::filesystem::remove(path);
  {
    // The block ends this connection's lifetime before the writer processes start.
    CppSQLite3DB db;
    db.open(path.c_str());
    db.execDML("create table w(writer int, seq int)");
  }
  const std::string writer = QV_SQLITE_WRITER;
  // The writer program and the database path are wrapped in double quotes inside the single-quoted
  // sh -c script, so paths with spaces stay whole.
  const std::string w = "\"" + std::string(QV_SQLITE_WRITER) + "\" \"" + path + "\"";
  const std::string cmd = "timeout 120 sh -c '" + w + " 1 & p1=$!; " + w +
                          " 2 & p2=$!; wait $p1; r1=$?; wait $p2; r2=$?; exit $((r1 + r2))'";
  // Both writers run at once; the script waits for each and exits with the sum of their exit
  // codes, so 0 means both succeeded, and timeout stops them after 120 seconds.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  CppSQLite3DB db;
  db.open(path.c_str());
  // Each writer is counted on its own, so rows lost by either process show up here.
  EXPECT_EQ(db.execScalar("select count(*) from w where writer = 1"), 20 * 50);
  EXPECT_EQ(db.execScalar("select count(*) from w where writer = 2"), 20 * 50);
  db.close();
  std::filesystem::remove(path);
}
#endif
