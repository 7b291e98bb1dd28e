#include "support/ChannelSwap.h"

#include <algorithm>
#include <Poco/Logger.h>

namespace FerryTest {

ChannelSwap::ChannelSwap(const std::vector<std::string>& loggers, const Poco::AutoPtr<Poco::Channel>& channel)
    : m_channel(channel)
{
    for (const std::string& name : loggers)
    {
        Poco::Logger& logger = Poco::Logger::get(name);
        m_saved.push_back(Saved{name, Poco::AutoPtr<Poco::Channel>(logger.getChannel(), true), logger.getLevel()});
        logger.setChannel(m_channel);
        logger.setLevel(Poco::Message::PRIO_TRACE);
    }
}

ChannelSwap::~ChannelSwap()
{
    for (const Saved& saved : m_saved)
    {
        if (!saved.name.empty())
            continue;
        for (const std::string& name : allLoggers())
        {
            Poco::Logger& logger = Poco::Logger::get(name);
            if (logger.getChannel().get() != m_channel.get())
                continue;
            logger.setChannel(saved.channel);
            logger.setLevel(saved.level);
        }
    }
    for (const Saved& saved : m_saved)
    {
        Poco::Logger& logger = Poco::Logger::get(saved.name);
        logger.setChannel(saved.channel);
        logger.setLevel(saved.level);
    }
}

std::vector<std::string> ChannelSwap::allLoggers()
{
    std::vector<std::string> names;
    Poco::Logger::names(names);
    if (std::find(names.begin(), names.end(), std::string()) == names.end())
        names.push_back("");
    return names;
}

} // namespace FerryTest
