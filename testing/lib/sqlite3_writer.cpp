// Test helper: one of two processes writing into the same database file.
// Usage: data_sqlite_writer DB WRITER_ID. Exit 0 when every row was written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "QVLib/SQLite3.h"

using namespace QVLib::SQLITE3;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  try {
    CppSQLite3DB db;
    db.open(argv[1]);
    CppSQLite3Statement ins = db.compileStatement("insert into w(writer, seq) values(?, ?)");
    for (int tx = 0; tx < 20; ++tx) {
      db.execDML("begin immediate");
      for (int i = 0; i < 50; ++i) {
        ins.bind(1, std::atoi(argv[2]));
        ins.bind(2, tx * 50 + i);
        ins.execDML();
      }
      // Hold the write lock a little so the other writer has to wait for it.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      db.execDML("commit");
    }
  } catch (const CppSQLite3Exception& e) {
    std::fprintf(stderr, "writer %s: %s\n", argv[2], e.errorMessage());
    return 1;
  }
  return 0;
}
