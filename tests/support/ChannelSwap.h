#pragma once
#include <string>
#include <vector>
#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>

namespace FerryTest {

// Sends the lines of the named loggers ("" is the root) to another channel,
// at every priority, while in scope. A logger first made meanwhile takes its
// channel from the root: when the root is among the named, its lines go to
// the channel too.
//
// Threads may go on logging all the while: a swap changes no logger under
// them. Before the first test, and again after each one, every logger is
// given one relay channel and the trace level; a swap only tells the relay
// where the named loggers' lines go. Lines no swap takes go where the logger
// wrote before the relay came, at the level it had (nowhere, unless a test
// set up a log file meanwhile). Swaps may nest; the newest one that names a
// logger takes its lines.
class ChannelSwap
{
public:
    ChannelSwap(const std::vector<std::string>& loggers, const Poco::AutoPtr<Poco::Channel>& channel);
    ~ChannelSwap();
    ChannelSwap(const ChannelSwap&) = delete;
    ChannelSwap& operator=(const ChannelSwap&) = delete;

    // Every logger made so far, the root included.
    static std::vector<std::string> allLoggers();
};

} // namespace FerryTest
