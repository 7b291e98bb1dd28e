/*
 * Stores a copy of each message that the swap routes here, and answers queries from those copies.
 * One mutex in the recorder guards the list against threads that log meanwhile.
 */
#include "support/LogCapture.h"

#include <Poco/Logger.h>

namespace FerryTest {

class LogCapture::Recorder : public Poco::Channel
{
public:
    void log(const Poco::Message& msg) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(Line{msg.getSource(), msg.getPriority(), msg.getText()});
    }

    mutable std::mutex mutex;
    std::vector<Line> lines;
};

// The swap is declared after the recorder and so is destroyed first: the routing ends before the
// last reference to the recorder goes.
LogCapture::LogCapture(const std::vector<std::string>& loggers)
    : m_recorder(new Recorder), m_swap(new ChannelSwap(loggers, Poco::AutoPtr<Poco::Channel>(m_recorder.get(), true)))
{
}

LogCapture::~LogCapture() = default;

std::vector<LogCapture::Line> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(m_recorder->mutex);
    return m_recorder->lines;
}

std::vector<std::string> LogCapture::texts() const
{
    std::vector<std::string> out;
    for (const Line& line : lines())
        out.push_back(line.text);
    return out;
}

int LogCapture::count(const std::string& prefix) const
{
    int n = 0;
    // Walks a copy, so logging threads are not held up and lines arriving meanwhile are not
    // counted.
    for (const Line& line : lines())
    {
        if (line.text.compare(0, prefix.size(), prefix) == 0)
            ++n;
    }
    return n;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(m_recorder->mutex);
    m_recorder->lines.clear();
}

} // namespace FerryTest
