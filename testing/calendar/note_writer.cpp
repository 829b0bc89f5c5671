// Second process of the shared notes database test: waits until GO_FILE
// exists, then adds, under the key "shared", COUNT notes of its own
// ("<tag><i>") and COUNT notes that the other process adds too ("both<i>").
//   note_writer DB_PATH TAG COUNT GO_FILE
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "modules/calendar/note_data.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  CEverNoteData store(argv[1]);
  if (!store.EnsureOpen()) return 3;
  const int count = std::atoi(argv[3]);
  // Start together with the other process, so that both make the table and
  // add the same texts at the same moments.
  for (int waited = 0; !std::filesystem::exists(argv[4]); ++waited) {
    if (waited > 20000) return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int i = 0; i < count; ++i) {
    int already = 0;
    store.AddNote(QVCalendar::NoteRequest{"shared", argv[2] + std::to_string(i), 0}, already);
    store.AddNote(QVCalendar::NoteRequest{"shared", "both" + std::to_string(i), 0}, already);
  }
  return 0;
}
