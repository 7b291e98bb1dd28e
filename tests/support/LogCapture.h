#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Message.h>
#include "support/ChannelSwap.h"

namespace FerryTest {

// Records every message of the named loggers (at every priority) while in
// scope, also while other threads log (see ChannelSwap).
class LogCapture
{
public:
    struct Line
    {
        std::string logger;
        Poco::Message::Priority priority;
        std::string text;
    };

    explicit LogCapture(const std::vector<std::string>& loggers);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;
    // Texts of the captured lines, in order.
    std::vector<std::string> texts() const;
    // Number of lines whose text begins with the prefix.
    int count(const std::string& prefix) const;
    bool contains(const std::string& prefix) const { return count(prefix) > 0; }
    void clear();

private:
    class Recorder;

    Poco::AutoPtr<Recorder> m_recorder;
    std::unique_ptr<ChannelSwap> m_swap;
};

} // namespace FerryTest
