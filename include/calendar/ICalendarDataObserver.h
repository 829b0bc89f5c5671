// ICalendarDataObserver: an observer base that turns the notifications of
// "modcalendarobserver" into typed calls, for panels and for the module's
// own objects. Attach a subclass with AfxGetMessageManager()->AttachMessage
// and override the handlers of interest; the defaults do nothing.
//
// Payload decoding: a value that is missing or of another type reads as 0,
// an empty string or an empty map. Method 3 and unknown methods are ignored.
//
// Thread contract: handlers run on the UI thread (the message manager
// delivers there). Arguments are valid during the call only.
//
// The virtual slot order (destructor, OnNotify, then the handlers as
// declared) is a binary contract between separately built deliverables.
#pragma once

#include <cstddef>
#include <string>

#include "QVCore/IMessageManager.h"
#include "QVLib/Variant.h"

class ICalendarDataObserver : public IMessageObserver {
 public:
  int OnNotify(int method, QVLib::MessageArgs* args) override {
    switch (method) {
      case 0:
        OnMonthTitle(Text(args, 0));
        break;
      case 1:
        OnGridReady();
        break;
      case 2:
        OnWeather(Text(args, 0), Text(args, 1), Text(args, 2), Text(args, 3), Text(args, 4));
        break;
      case 4:
        OnNoteChanged(Int(args, 0));
        break;
      case 5:
        OnStarDetailReady(Int(args, 0));
        break;
      case 6:
        OnStarDetailLines(Int(args, 0), Map(args, 1));
        break;
      default:
        break;
    }
    return 0;
  }

  // Method 0: the month title of ShowToday ("2026年01月").
  virtual void OnMonthTitle(const std::string& title) { (void)title; }
  // Method 1: the grid is filled (ShowToday and ShowMonth).
  virtual void OnGridReady() {}
  // Method 2: the weather (all empty when none could be loaded).
  virtual void OnWeather(const std::string& city, const std::string& temperature, const std::string& weather,
                         const std::string& airQuality, const std::string& weatherType) {
    (void)city, (void)temperature, (void)weather, (void)airQuality, (void)weatherType;
  }
  // Method 4.
  virtual void OnNoteChanged(int value) { (void)value; }
  // Method 5: the horoscope fetch ended; ok is 1 when it was understood.
  virtual void OnStarDetailReady(int ok) { (void)ok; }
  // Method 6: the horoscope cut into labelled lines (empty when ok is 0).
  virtual void OnStarDetailLines(int ok, const QVLib::IntStringMap& lines) { (void)ok, (void)lines; }

 private:
  static std::string Text(const QVLib::MessageArgs* args, size_t index) {
    return QVLib::ArgAs<std::string>(args, index);
  }
  static int Int(const QVLib::MessageArgs* args, size_t index) { return QVLib::ArgAs<int>(args, index); }
  static QVLib::IntStringMap Map(const QVLib::MessageArgs* args, size_t index) {
    return QVLib::ArgAs<QVLib::IntStringMap>(args, index);
  }
};
