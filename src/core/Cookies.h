#pragma once
#include <string>
#include <vector>

#include <Poco/Net/HTTPCookie.h>

// Cookies from a text "name=value, name=value" (names and values trimmed; parts
// that are not exactly one name and one value are skipped), in text order.
// loginUser is set to the value of the last "varmel-login-user" cookie and left
// as it is when there is none.
std::vector<Poco::Net::HTTPCookie> tokenizeCookies(std::string cookieText, std::string& loginUser);
