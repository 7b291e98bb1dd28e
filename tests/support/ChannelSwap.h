#pragma once
#include <string>
#include <vector>
#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>

namespace FerryTest {

// Gives the named loggers ("" is the root) another channel, at the trace
// level, while in scope, and their own channels and levels back afterwards.
// A logger first made meanwhile took its channel from the root: when the root
// was among the named, it gets the root's old channel and level back too.
class ChannelSwap
{
public:
    ChannelSwap(const std::vector<std::string>& loggers, const Poco::AutoPtr<Poco::Channel>& channel);
    ~ChannelSwap();
    ChannelSwap(const ChannelSwap&) = delete;
    ChannelSwap& operator=(const ChannelSwap&) = delete;

    // Every logger made so far, the root included.
    static std::vector<std::string> allLoggers();

private:
    struct Saved
    {
        std::string name;
        Poco::AutoPtr<Poco::Channel> channel;
        int level;
    };

    Poco::AutoPtr<Poco::Channel> m_channel;
    std::vector<Saved> m_saved;
};

} // namespace FerryTest
