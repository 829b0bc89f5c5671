// The slot order of the calendar module's public interfaces, which hosts
// and panels built apart from the module call through; see
// testing/vtable_slot.h. Each data object starts with the slots of IData.
#include <string>
#include <vector>

#include "calendar/ICalendarData.h"
#include "calendar/ICalendarDataObserver.h"
#include "calendar/IConstellationData.h"
#include "calendar/INoteData.h"
#include "testing/vtable_slot.h"

namespace {

using QVCalendar::CalendarCell;
using QVCalendar::NoteRecord;
using QVCalendar::NoteRequest;
using QVCalendar::WeatherForecast;
using Str = const std::string&;

// Pins each ICalendarData method to a fixed slot index and signature starting at slot 2.
// Reordering, inserting or retyping a method shifts the slots that separately built hosts and
// panels call, and this list then fails.
TEST(InterfaceSlots, CalendarData) {
  qvtest::ExpectSlots({
      QV_SLOT(ICalendarData, DataInit, void(), 2),
      QV_SLOT(ICalendarData, DataAppExit, void(), 3),
      QV_SLOT(ICalendarData, GetDaysInMonth, int(int, int), 4),
      QV_SLOT(ICalendarData, GetDayOfWeek, int(int, int, int), 5),
      QV_SLOT(ICalendarData, ShowToday, void(), 6),
      QV_SLOT(ICalendarData, GetColumn, void(int, std::vector<CalendarCell>&), 7),
      QV_SLOT(ICalendarData, GetCell, bool(int, int, CalendarCell&), 8),
      QV_SLOT(ICalendarData, IsToday, bool(int, int), 9),
      QV_SLOT(ICalendarData, IsShownMonth, bool(int, int), 10),
      QV_SLOT(ICalendarData, ShowMonth, void(int, int), 11),
      QV_SLOT(ICalendarData, DescribeDay, void(int, int, int, std::string&, std::string&), 12),
      QV_SLOT(ICalendarData, GetWeatherImages, void(int, std::string&, std::string&, std::string&, std::string&), 13),
      QV_SLOT(ICalendarData, GetLunarText, bool(int, int, int, std::string&), 14),
      QV_SLOT(ICalendarData, GetWeekOfYear, void(int, int, int, int&), 15),
      QV_SLOT(ICalendarData, GetForecast, std::vector<WeatherForecast>*(std::vector<WeatherForecast>&), 16),
      QV_SLOT(ICalendarData, GetAirQuality, void(int&, unsigned int&), 17),
      QV_SLOT(ICalendarData, GetCurrentTemperature, int(), 18),
      QV_SLOT(ICalendarData, GetWeatherIcon, void(int, std::string&), 19),
      QV_SLOT(ICalendarData, RefreshWeather, void(), 20),
  });
}

// The observer is called back by the module, so its slot order binds the panels that implement it
// just as the data interfaces bind their callers. OnNotify holds the first checked slot.
TEST(InterfaceSlots, CalendarObserver) {
  qvtest::ExpectSlots({
      QV_SLOT(ICalendarDataObserver, OnNotify, int(int, QVLib::MessageArgs*), 2),
      QV_SLOT(ICalendarDataObserver, OnMonthTitle, void(Str), 3),
      QV_SLOT(ICalendarDataObserver, OnGridReady, void(), 4),
      QV_SLOT(ICalendarDataObserver, OnWeather, void(Str, Str, Str, Str, Str), 5),
      QV_SLOT(ICalendarDataObserver, OnNoteChanged, void(int), 6),
      QV_SLOT(ICalendarDataObserver, OnStarDetailReady, void(int), 7),
      QV_SLOT(ICalendarDataObserver, OnStarDetailLines, void(int, const QVLib::IntStringMap&), 8),
  });
}

// The constellation object has the five methods listed here in slots 2 through 6, with DataInit
// and DataAppExit first, as in the other data objects.
TEST(InterfaceSlots, ConstellationData) {
  qvtest::ExpectSlots({
      QV_SLOT(IConstellationData, DataInit, void(), 2),
      QV_SLOT(IConstellationData, DataAppExit, void(), 3),
      QV_SLOT(IConstellationData, GetConstellation, int(int, int, int, std::string&, std::string&, std::string&), 4),
      QV_SLOT(IConstellationData, SetConstellation, void(Str), 5),
      QV_SLOT(IConstellationData, GetSignInfo, void(std::string&, std::string&, std::string&, int), 6),
  });
}

// The note object has slots 2 through 10. Methods that take a note key as a string share the Str
// alias, so any change to the parameter type must be reflected here too.
TEST(InterfaceSlots, NoteData) {
  qvtest::ExpectSlots({
      QV_SLOT(INoteData, DataInit, void(), 2),
      QV_SLOT(INoteData, DataAppExit, void(), 3),
      QV_SLOT(INoteData, AddNote, int(const NoteRequest&, int&), 4),
      QV_SLOT(INoteData, ListNotes, bool(Str, std::vector<NoteRecord>&), 5),
      QV_SLOT(INoteData, DeleteNote, bool(Str, Str), 6),
      QV_SLOT(INoteData, UpdateNote, bool(Str, Str, int), 7),
      QV_SLOT(INoteData, DropNotes, bool(Str), 8),
      QV_SLOT(INoteData, GetNote, int(int, NoteRecord&), 9),
      QV_SLOT(INoteData, HasNotes, bool(Str), 10),
  });
}

}  // namespace
