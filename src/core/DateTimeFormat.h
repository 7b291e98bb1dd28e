#pragma once
#include <string>

// The server's date and time display formats (such as "dd/MM/yyyy" and "HH:mm")
// as one Poco::DateTimeFormatter pattern: date pattern, a blank, time pattern.
// Unknown formats give "%b %d, %Y" and "%h:%M %A".
std::string getPocoDateTimeFormat(std::string dateFormat, std::string timeFormat);
