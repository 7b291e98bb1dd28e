/*
 * Swaps a Poco logger's channel for one that stores messages in memory, and puts the old channel
 * and level back on destruction. The logger writes into the Sink, and lines() reads from it under
 * the same mutex, so other threads may log meanwhile.
 */
#pragma once
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>

namespace FerryTest {

// Collects the messages of one logger while in scope, then restores it.
class LogCapture
{
public:
    // The old channel and level are read in the initializers, before the body replaces them.
    // Passing true makes the AutoPtr take a reference of its own, which keeps the old channel
    // alive once the logger lets go of it.
    explicit LogCapture(const std::string& logger)
        : m_logger(Poco::Logger::get(logger)),
          m_oldChannel(m_logger.getChannel(), true),
          m_oldLevel(m_logger.getLevel()),
          m_channel(new Sink)
    {
        m_logger.setChannel(m_channel);
        m_logger.setLevel(Poco::Message::PRIO_TRACE);
    }
    // Captures of one logger must end in reverse order of their start, or a later destructor
    // reinstalls the Sink of an ended one.
    ~LogCapture()
    {
        m_logger.setChannel(m_oldChannel);
        m_logger.setLevel(m_oldLevel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The texts logged at priority prio or more urgent.
    std::vector<std::string> lines(Poco::Message::Priority prio = Poco::Message::PRIO_TRACE) const
    {
        Poco::Mutex::ScopedLock lock(m_channel->mutex);
        std::vector<std::string> out;
        // In Poco a smaller number is more urgent, so PRIO_WARNING also returns errors but no
        // notices.
        for (const Poco::Message& m : m_channel->messages)
            if (m.getPriority() <= prio)
                out.push_back(m.getText());
        return out;
    }

private:
    struct Sink : Poco::Channel
    {
        void log(const Poco::Message& msg) override
        {
            Poco::Mutex::ScopedLock lock(mutex);
            messages.push_back(msg);
        }
        mutable Poco::Mutex mutex;
        std::vector<Poco::Message> messages;
    };

    Poco::Logger& m_logger;
    Poco::AutoPtr<Poco::Channel> m_oldChannel;
    int m_oldLevel;
    Poco::AutoPtr<Sink> m_channel;
};

} // namespace FerryTest
