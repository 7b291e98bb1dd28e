/*
 * Swaps a channel in front of all loggers that stores lines until told to fail, then throws for
 * each line. The switch, the trigger, the counter and the stored lines are guarded by the
 * channel's one mutex, as tests change them while other threads log.
 */
#include "support/FailingLog.h"

#include <mutex>
#include <Poco/Exception.h>
#include <Poco/Message.h>

namespace FerryTest {

class FailingLog::Refuser : public Poco::Channel
{
public:
    void log(const Poco::Message& msg) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The matching line is itself refused, and failing then stays on for all later lines until
        // heal. An empty trigger means none is set.
        if (!failing && !trigger.empty() && msg.getText().compare(0, trigger.size(), trigger) == 0)
            failing = true;
        if (failing)
        {
            ++refused;
            throw Poco::WriteFileException("syncclient.log");
        }
        lines.push_back(msg.getText());
    }

    mutable std::mutex mutex;
    bool failing = false;
    std::string trigger;
    int refused = 0;
    std::vector<std::string> lines;
};

// The swap receives its own reference to the channel (the true argument), so both owners can
// release it.
FailingLog::FailingLog()
    : m_channel(new Refuser),
      m_swap(new ChannelSwap(ChannelSwap::allLoggers(), Poco::AutoPtr<Poco::Channel>(m_channel.get(), true)))
{
}

FailingLog::~FailingLog()
{
    heal();
}

void FailingLog::fail()
{
    std::lock_guard<std::mutex> lock(m_channel->mutex);
    m_channel->failing = true;
}

void FailingLog::failFrom(const std::string& prefix)
{
    std::lock_guard<std::mutex> lock(m_channel->mutex);
    m_channel->trigger = prefix;
}

// The trigger goes too, or the next matching line would start the failure again.
void FailingLog::heal()
{
    std::lock_guard<std::mutex> lock(m_channel->mutex);
    m_channel->failing = false;
    m_channel->trigger.clear();
}

int FailingLog::refused() const
{
    std::lock_guard<std::mutex> lock(m_channel->mutex);
    return m_channel->refused;
}

std::vector<std::string> FailingLog::texts() const
{
    std::lock_guard<std::mutex> lock(m_channel->mutex);
    return m_channel->lines;
}

int FailingLog::count(const std::string& prefix) const
{
    int n = 0;
    for (const std::string& line : texts())
        if (line.compare(0, prefix.size(), prefix) == 0)
            ++n;
    return n;
}

} // namespace FerryTest
