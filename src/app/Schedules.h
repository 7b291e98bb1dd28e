#pragma once
// Reading the texts of the bandwidth window, the time-active schedule and an
// offline folder's schedule.
//
// A time of day is "H:M:S": split at ":" (empty pieces kept), each of the
// first three pieces read as a decimal number (leading blanks skipped, no
// digits = 0). The time-active schedule is "<label>=<days>@<start>-<end>",
// the days a ","-separated list (0 Sunday ... 6 Saturday, -1 every day).
#include <string>
#include <vector>

namespace Varmel {
namespace Sync {

struct TimeOfDay
{
    int hours = 0;
    int minutes = 0;
    int seconds = 0;

    long secondsOfDay() const { return hours * 3600L + minutes * 60L + seconds; }
    // Hours 0..23, minutes and seconds 0..59.
    bool valid() const;
};

// The text as a time of day. A text of fewer than `minPieces` ":"-pieces is
// 00:00:00; missing pieces beyond that read as 0 ("9:30" is 09:30:00 when
// two pieces suffice).
TimeOfDay readTimeOfDay(const std::string& text, std::size_t minPieces);

// True when op is "LT" and a is earlier than b, or op is "GT" and a is later;
// false for equal times and any other op.
bool compareTime(const std::string& a, const std::string& b, const std::string& op);

// "Every Sunday" ... "Every Saturday" for 0 to 6, "Everyday" for anything else.
std::string getDayOfTheWeek(int day);

// The day list and the time range of a schedule text; both empty when the
// text has no "=" or no "@" after it.
void splitActiveSchedule(const std::string& schedule, std::string& dayList, std::string& range);

// The numbers of a ","-separated day list; none for an empty list.
std::vector<int> readDayList(const std::string& dayList);

// Whether an offline folder's schedule is one the scheduler runs as written:
// "manual", "realtime", "30m", "1h", "2h", "4h", "8h", "24h", or
// "Custom Schedule =<days>@<H:M:S>" with the days a ","-separated list of
// 0 (Sunday) to 6 or -1, or none (every day), and a time within the day. Any
// other text would run once and then wait 1,000 hours, and a custom text the
// scheduler reads loosely would run on another day or at another time.
bool isOfflineSchedule(const std::string& text);
// The schedules above as a line names them.
const char* offlineSchedulesText();

} // namespace Sync
} // namespace Varmel
