// The data layers beside the bare libraries, in one run:
//  - SQLite: 100,000 inserts in one transaction into a database file, then a
//    full read back, through CppSQLite3Statement / CppSQLite3Query and through
//    the bare SQLite C API doing the same calls;
//  - XML: XmlNode::LoadStringA and a full walk (every element, its
//    attributes) of a 1 MiB document, and TinyXML doing the same alone.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <tinyxml.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "QVLib/SQLite3.h"
#include "QVLib/Xml.h"

namespace {

// Both SQLite variants insert and then read back this many rows in every iteration.
constexpr int kRows = 100000;

// The names are built once, before the first timed loop, so string building is never part of the
// timing.
const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    v.reserve(kRows);
    for (int i = 0; i < kRows; ++i) v.push_back("note-" + std::to_string(i) + "-text of a calendar note");
    return v;
  }();
  return names;
}

std::string DbPath(const char* tag) {
  return (std::filesystem::temp_directory_path() / (std::string("qv_data_bench_") + tag + ".db")).string();
}

// Removes the database and SQLite's journal, WAL and shared-memory companions. A file that does
// not exist is skipped.
void RemoveDb(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}

// Both variants run these same three statements, so only the access layer differs.
const char kCreate[] = "create table notes(id integer primary key, name text, n int, f real)";
const char kInsert[] = "insert into notes(name, n, f) values(?, ?, ?)";
const char kSelect[] = "select id, name, n, f from notes";

void BM_SQLite_Layer(benchmark::State& state) {
  using namespace QVLib::SQLITE3;
  const auto& names = Names();
  const std::string path = DbPath("layer");
  for (auto _ : state) {
    // Each iteration starts from no file, so the create statement succeeds and the table holds
    // exactly kRows rows.
    RemoveDb(path);
    CppSQLite3DB db;
    db.open(path.c_str());
    db.execDML(kCreate);
    // One explicit transaction around all inserts means a single commit, not one per row.
    db.execDML("begin");
    // The insert is compiled once and rebound for every row.
    CppSQLite3Statement ins = db.compileStatement(kInsert);
    for (int i = 0; i < kRows; ++i) {
      ins.bind(1, names[i].c_str());
      ins.bind(2, i);
      ins.bind(3, i * 0.5);
      ins.execDML();
    }
    ins.finalize();
    db.execDML("commit");
    long long sum = 0;
    size_t chars = 0;
    CppSQLite3Query q = db.execQuery(kSelect);
    for (; !q.eof(); q.nextRow()) {
      // Every column read is folded into sum or chars and passed to DoNotOptimize, so no fetch can
      // be dropped.
      sum += q.getInt64Field(0) + q.getIntField(2);
      chars += std::char_traits<char>::length(q.getStringField(1));
      sum += static_cast<long long>(q.getFloatField(3));
    }
    q.finalize();
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(chars);
  }
  RemoveDb(path);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Any unexpected status aborts the run, so a failed step can never yield a timing.
void Check(int rc, int want) {
  if (rc != want) {
    std::fprintf(stderr, "sqlite error %d\n", rc);
    std::abort();
  }
}

void BM_SQLite_Bare(benchmark::State& state) {
  const auto& names = Names();
  const std::string path = DbPath("bare");
  for (auto _ : state) {
    RemoveDb(path);
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // A busy database is retried for up to 60 seconds rather than failing at once.
    sqlite3_busy_timeout(db, 60000);
    Check(sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr), SQLITE_OK);
    Check(sqlite3_exec(db, "begin", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* ins = nullptr;
    Check(sqlite3_prepare_v2(db, kInsert, -1, &ins, nullptr), SQLITE_OK);
    for (int i = 0; i < kRows; ++i) {
      // SQLITE_TRANSIENT has SQLite copy the text before the call returns.
      sqlite3_bind_text(ins, 1, names[i].c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 2, i);
      sqlite3_bind_double(ins, 3, i * 0.5);
      Check(sqlite3_step(ins), SQLITE_DONE);
      // The change count is read after every step.
      benchmark::DoNotOptimize(sqlite3_changes(db));
      // Resetting lets the one prepared statement run again with the next row's bindings.
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), SQLITE_OK);
    long long sum = 0;
    size_t chars = 0;
    sqlite3_stmt* q = nullptr;
    Check(sqlite3_prepare_v2(db, kSelect, -1, &q, nullptr), SQLITE_OK);
    while (sqlite3_step(q) == SQLITE_ROW) {
      sum += sqlite3_column_int64(q, 0) + sqlite3_column_int(q, 2);
      // sqlite3_column_text returns unsigned char, hence the cast before measuring the length.
      chars += std::char_traits<char>::length(reinterpret_cast<const char*>(sqlite3_column_text(q, 1)));
      sum += static_cast<long long>(sqlite3_column_double(q, 3));
    }
    sqlite3_finalize(q);
    // The connection is closed inside the loop, as the layer's database object is destroyed at the
    // end of each iteration.
    sqlite3_close(db);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(chars);
  }
  RemoveDb(path);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// A 1 MiB document shaped like the shipped data files: groups of entries with
// a few attributes and a text value each.
const std::string& Document() {
  // Entries are added only while the text is more than 256 bytes short of 1 MiB. That leaves room
  // for the closing tags, so the document ends just under 1 MiB.
  static const std::string doc = [] {
    std::string s = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<holidays>\n";
    for (int year = 0; s.size() < (1u << 20) - 256; ++year) {
      s += "  <year value=\"" + std::to_string(1901 + year) + "\">\n";
      for (int d = 0; d < 24 && s.size() < (1u << 20) - 256; ++d) {
        // Days cycle month 1..12 and day 1..24, with rest alternating 0 and 1. Each element
        // carries four attributes and a text value.
        s += "    <day month=\"" + std::to_string(d % 12 + 1) + "\" day=\"" + std::to_string(d + 1) +
             "\" rest=\"" + std::to_string(d % 2) + "\" name=\"festival-" + std::to_string(d) + "\">note " +
             std::to_string(year * 100 + d) + "</day>\n";
      }
      s += "  </year>\n";
    }
    s += "</holidays>\n";
    return s;
  }();
  return doc;
}

// Counts each node as 1 and adds its "value" attribute and the lengths of its name and text. The
// result depends on every parsed element and cannot be optimised away.
long WalkLayer(const QVLib::Xml::XmlNode& node) {
  long n = 1;
  int v = 0;
  std::string text;
  node.GetAttr("value", v);
  node.GetAttr("name", text);
  node.GetValue(text);
  n += v + static_cast<long>(text.size());
  for (auto it = node.ChildBegin(); it != node.ChildEnd(); ++it) n += WalkLayer(*it);
  return n;
}

long WalkTiny(const TiXmlElement* e) {
  long n = 1;
  int v = 0;
  e->QueryIntAttribute("value", &v);
  const char* name = e->Attribute("name");
  const TiXmlNode* first = e->FirstChild();
  // The text is counted only when the element's first child is a text node.
  const TiXmlText* text = first != nullptr ? first->ToText() : nullptr;
  n += v + static_cast<long>((name != nullptr ? std::char_traits<char>::length(name) : 0) +
                             (text != nullptr ? text->ValueStr().size() : 0));
  for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) n += WalkTiny(c);
  return n;
}

void BM_Xml_Layer(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    QVLib::Xml::XmlNode root;
    // LoadStringA must return 1; anything else aborts, so a failed parse is never timed.
    if (root.LoadStringA(doc) != 1) std::abort();
    benchmark::DoNotOptimize(WalkLayer(root));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

void BM_Xml_TinyXml(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    TiXmlDocument d;
    d.Parse(doc.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (d.Error()) std::abort();
    // The document's first element is the <holidays> root, so the walk covers every element, as
    // WalkLayer does from its root.
    benchmark::DoNotOptimize(WalkTiny(d.FirstChildElement()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

}  // namespace

// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// so that layer and bare runs alternate and meet the same machine state.
BENCHMARK(BM_SQLite_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xml_TinyXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xml_Layer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
