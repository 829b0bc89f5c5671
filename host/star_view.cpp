/*
 * Fetches the horoscope for a date and formats it as text. FetchStar attaches a StarLines observer
 * to the calendar observer message, asks the constellation data object for the sign, and then runs
 * the thread's event loop. The loop ends either on the first star-detail callback or when a timer
 * fires. RenderStar then turns the sign, its range and whatever lines arrived into the printed
 * text.
 */
#include "host/star_view.h"

#include "QVCore/IDataMgr.h"
#include "QVCore/IMessageManager.h"
#include "calendar/ICalendarData.h"
#include "calendar/ICalendarDataObserver.h"
#include "calendar/IConstellationData.h"
#include "platform/event_loop.h"

namespace qvcal {
namespace {

// Takes the first method 6 and ends the loop run.
class StarLines : public ICalendarDataObserver {
 public:
  explicit StarLines(qv::platform::EventLoop& loop) : loop_(loop) {}
  void OnStarDetailLines(int ok, const QVLib::IntStringMap& lines) override {
    // Only the first callback counts: the loop has already been told to quit, and a later reply
    // would overwrite the lines being rendered.
    if (done) return;
    done = true;
    this->ok = ok;
    this->lines = lines;
    loop_.Quit(0);
  }
  bool done = false;
  int ok = 0;
  QVLib::IntStringMap lines;

 private:
  qv::platform::EventLoop& loop_;
};

}  // namespace

// For example, sign "摩羯座" with range "(12.22-01.20)" and ok 0 gives just "摩羯座 (12.22-01.20)\n"; an
// empty sign gives "" whatever the lines are.
std::string RenderStar(const std::string& sign, const std::string& range, int ok, const QVLib::IntStringMap& lines) {
  if (sign.empty()) return std::string();
  std::string out = sign + " " + range + "\n";
  if (ok == 0) return out;
  for (const auto& entry : lines) out += entry.second + "\n";
  return out;
}

StarResult FetchStar(int year, int month, int day, unsigned timeoutMs, std::string& text) {
  IMessageManager* messages = AfxGetMessageManager();
  auto* stars = static_cast<IConstellationData*>(AfxGetDataMgr()->GetDataObject(QVCalendar::kConstellationDataName));
  auto guard = qv::platform::EventTarget::Create();
  // Nothing has been attached yet, so returning here leaves no observer registered.
  if (messages == nullptr || stars == nullptr || !guard) return StarResult::kUnavailable;
  qv::platform::EventLoop& loop = guard->Loop();
  StarLines observer(loop);
  messages->AttachMessage(QVCalendar::kCalendarObserverMessage, &observer, 0);
  std::string sign, range, image;
  // A zero result means the stored sign is unknown, and then the loop is never run.
  const bool known = stars->GetConstellation(year, month, day, sign, range, image) != 0;
  if (known) {
    guard->SetTimer(1, timeoutMs, true, [&loop](uint32_t) { loop.Quit(1); });
    loop.Run();
  }
  // The observer is a local, so it is detached on both paths before it goes out of scope.
  messages->DetachMessage(QVCalendar::kCalendarObserverMessage, &observer);
  if (!known) return StarResult::kUnknownSign;
  // On timeout `done` is still false, so ok is 0 and only the sign line is printed.
  text = RenderStar(sign, range, observer.done ? observer.ok : 0, observer.lines);
  return StarResult::kShown;
}

}  // namespace qvcal
