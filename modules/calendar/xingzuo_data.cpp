/*
 * Serves the constellation interface by reading the stored sign from the cache profile, or storing
 * today's sign when none is stored, then filling the sign's date range and image and starting one
 * worker thread that fetches that day's detail over HTTP. Each worker queues its finished Request
 * under doneMutex_ and posts method 5. OnStarDetailReady then takes the oldest queued Request,
 * keeps its detail when it parsed, and posts the detail's lines as method 6. running_ holds the
 * workers; Reap drops finished ones before each new request, and the destructor cancels and joins
 * the rest.
 */
#include "modules/calendar/xingzuo_data.h"

#include <atomic>

#include "QVCore/IMessageManager.h"
#include "QVLib/Dir.h"
#include "QVLib/SystemInfo.h"
#include "QVLog/QVLog.h"
#include "calendar/ICalendarData.h"
#include "modules/calendar/weather.h"
#include "platform/http.h"
#include "platform/profile.h"
#include "platform/thread.h"

namespace {
// A fixed place among the observers of the calendar message, so that panels
// can order themselves around it.
constexpr int kObserverPriority = 2;
constexpr size_t kIniValueSize = 4096;
// Results whose method 5 never reaches the UI (it is gone) are not kept forever.
constexpr size_t kMaxQueued = 16;

// Quietly does nothing when there is no message manager, so a worker's result is then lost.
void Post(int method, const QVLib::MessageArgs& args) {
  if (IMessageManager* mm = AfxGetMessageManager())
    mm->PostNotify(QVCalendar::kCalendarObserverMessage, method, 0, &args);
}

std::string TrimmedBase(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

// Shared through shared_ptr by running_, the worker's capture and done_, so it lives until the
// last of them lets go. The worker writes ok and detail before it queues the Request; the UI
// thread reads them only after taking it from done_ under doneMutex_.
struct XingzuoData::Request {
  std::string url;
  QVCalendar::StarDetail detail;
  bool ok = false;
  std::atomic<bool> cancel{false};
  std::unique_ptr<qv::platform::Thread> thread;
};

XingzuoData::XingzuoData()
    : XingzuoData(QVCalendar::ReadServiceSetting("ConstellationUrl"), QVCalendar::WeatherCachePath()) {}

XingzuoData::XingzuoData(std::string baseUrl, std::string cachePath)
    : baseUrl_(TrimmedBase(std::move(baseUrl))),
      cachePath_(std::move(cachePath)),
      spacedLabels_(QVLib::utility::IsVistaOrHigher()) {
  if (IMessageManager* mm = AfxGetMessageManager())
    mm->AttachMessage(QVCalendar::kCalendarObserverMessage, this, kObserverPriority);
}

XingzuoData::~XingzuoData() {
  // Detaching comes first so that no method 5 reaches the object while it is being torn down.
  if (IMessageManager* mm = AfxGetMessageManager()) mm->DetachMessage(QVCalendar::kCalendarObserverMessage, this);
  // Workers use this object's queue: stop them and wait before it goes.
  for (const auto& request : running_) request->cancel.store(true);
  // Every worker is told to cancel before any is waited for, so they stop side by side rather than
  // one after another.
  for (const auto& request : running_) request->thread->Wait(qv::platform::kWaitForever);
}

void XingzuoData::Reap() {
  // A zero wait returns true only for threads that have ended, so only finished requests are
  // dropped here.
  std::erase_if(running_, [](const std::shared_ptr<Request>& r) { return r->thread->Wait(0); });
}

int XingzuoData::GetConstellation(int year, int month, int day, std::string& sign, std::string& range,
                                  std::string& image) {
  char stored[kIniValueSize];
  qv::platform::ReadProfileString(cachePath_, "starinfo", "xingzuo", "", stored, sizeof stored);
  std::string name = stored;
  if (name.empty()) {
    const QVCalendar::LocalClock now = QVCalendar::LocalNow();
    // When the clock is not valid or no sign covers today, name stays empty and the lookup below
    // decides.
    if (const QVCalendar::SignDates* today = now.valid ? QVCalendar::SignOfDate(now.month, now.day) : nullptr) {
      name = today->sign;
      SetConstellation(name);
    }
  }
  const QVCalendar::SignDates* row = QVCalendar::FindSign(name);
  // An unknown sign returns 0 before any output is touched and before any request is started.
  if (row == nullptr) return 0;
  range = QVCalendar::SignRange(*row);
  image = row->image;
  sign = name;

  Reap();
  auto request = std::make_shared<Request>();
  request->url = url_ = QVCalendar::StarDetailUrl(baseUrl_, QVCalendar::SignKeyOf(name), year, month, day);
  request->thread = qv::platform::Thread::Create(
      [this, request, spaced = spacedLabels_]() -> uint32_t {
        qv::platform::HttpGetOptions options;
        options.cancel = &request->cancel;
        std::string reply;
        if (qv::platform::HttpGet(request->url, reply, options)) {
          request->ok = QVCalendar::ParseStarDetail(reply, request->detail, spaced);
        } else {
          YL_Log("QVModCalendar.txt", 3, "XingzuoData", "%s|获取星座信息失败, url=%s", "XingzuoData::GetStarDetail",
                 request->url.c_str());
        }
        {
          std::lock_guard<std::mutex> lock(doneMutex_);
          // At most kMaxQueued results wait; the oldest is dropped to make room.
          if (done_.size() >= kMaxQueued) done_.pop_front();
          done_.push_back(request);
        }
        Post(QVCalendar::kMethodStarDetail, QVLib::MessageArgs{QVLib::Variant(request->ok ? 1 : 0)});
        return 0;
      },
      false);
  // Only a worker that started is tracked; once the sign was found, the result is 1 either way.
  if (request->thread) running_.push_back(std::move(request));
  return 1;
}

void XingzuoData::SetConstellation(const std::string& sign) {
  std::string folder;
  // The cache file's folder is made first, so writing the profile can create the file.
  QVLib::Dir::GetFilePath(cachePath_, folder);
  QVLib::Dir::MakeDir(folder);
  qv::platform::WriteProfileString(cachePath_, "starinfo", "xingzuo", sign.c_str());
}

void XingzuoData::GetSignInfo(std::string& sign, std::string& icon, std::string& range, int index) {
  const QVCalendar::SignInfo* info = QVCalendar::SignInfoAt(index);
  // An index with no entry leaves all three outputs unchanged.
  if (info == nullptr) return;
  sign = info->sign;
  icon = info->icon;
  range = info->range;
}

void XingzuoData::OnStarDetailReady(int ok) {
  std::shared_ptr<Request> finished;
  {
    std::lock_guard<std::mutex> lock(doneMutex_);
    // When the queue is empty, for example because a result was dropped by kMaxQueued, detail_
    // keeps its old texts.
    if (!done_.empty()) {
      finished = done_.front();
      done_.pop_front();
    }
  }
  // A failed fetch or parse leaves the previous detail in place.
  if (finished && finished->ok) detail_ = finished->detail;
  QVLib::MessageArgs lines{QVLib::Variant(ok)};
  lines.emplace_back(ok != 0 ? QVCalendar::StarDetailLines(detail_) : QVLib::IntStringMap());
  Post(QVCalendar::kMethodStarLines, lines);
}
