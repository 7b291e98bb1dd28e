/*
 * Turns a date format and a time format into one pattern by looking each up in its own table, with
 * an exact, case-sensitive match.
 */
#include "core/DateTimeFormat.h"

namespace {

struct FormatRow
{
    const char* server;
    const char* pattern;
};

const FormatRow kDateFormats[] = {
    {"MMM dd, yyyy", "%b %d, %Y"}, {"dd/MM/yyyy", "%d/%m/%Y"}, {"dd.MM.yyyy", "%d.%m.%Y"},
    {"dd-MM-yyyy", "%d-%m-%Y"},    {"MM/dd/yyyy", "%m/%d/%Y"}, {"MM-dd-yyyy", "%m-%d-%Y"},
    {"yyyy.MM.dd", "%Y.%m.%d"},    {"yyyy/MM/dd", "%Y/%m/%d"}, {"yyyy-MM-dd", "%Y-%m-%d"},
};

const FormatRow kTimeFormats[] = {
    {"h:mm A", "%h:%M %A"},
    {"h:mm:ss A", "%h:%M:%S %A"},
    {"HH:mm", "%H:%M"},
    {"HH:mm:ss", "%H:%M:%S"},
};

// N is deduced from the array, so a table can gain rows without a count to maintain.
template <std::size_t N>
std::string lookUp(const FormatRow (&rows)[N], const std::string& format, const char* fallback)
{
    for (const FormatRow& row : rows)
        if (format == row.server)
            return row.pattern;
    return fallback;
}

} // namespace

std::string getPocoDateTimeFormat(std::string dateFormat, std::string timeFormat)
{
    // Each half falls back on its own: an unknown date format with "HH:mm" gives "%b %d, %Y
    // %H:%M".
    return lookUp(kDateFormats, dateFormat, "%b %d, %Y") + " " +
           lookUp(kTimeFormats, timeFormat, "%h:%M %A");
}
