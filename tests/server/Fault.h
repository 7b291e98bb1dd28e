#pragma once
#include <string>

namespace FerryTest {

// One injected misbehaviour for requests to one path (the request target
// without its query). Kinds combine: a delay is waited first, then the answer
// is replaced (status, refusal), cut short, or the connection is dropped.
struct Fault
{
    enum class Kind
    {
        Delay,      // wait delayMs, then answer normally
        Status,     // answer with status and body instead of the real answer
        CutBody,    // send the real answer head, then close after cutAfter body bytes
        Drop,       // close the connection without any answer
        Refuse      // the endpoint's own refusal: a "command" record with result 0
                    // (a download answers 403, an upload a refusal text)
    };

    std::string path;
    Kind kind = Kind::Status;
    int status = 500;
    std::string body;           // Status: the body; Refuse: the refusal message
    long delayMs = 0;           // waited before any kind of answer
    long long cutAfter = 0;     // CutBody: body bytes that still go out
    int skip = 0;               // matching requests let through unharmed first
    int times = 1;              // how many requests it hits; -1 = every one

    static Fault answer(const std::string& path, int status, const std::string& body = std::string());
    static Fault delay(const std::string& path, long ms);
    static Fault cut(const std::string& path, long long afterBytes);
    static Fault drop(const std::string& path);
    static Fault refuse(const std::string& path, const std::string& message = "Refused by test");
};

} // namespace FerryTest
