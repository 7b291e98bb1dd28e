#include "support/ChannelSwap.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <gtest/gtest.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

namespace FerryTest {

namespace {

// The one channel every logger writes to. Poco reads a logger's channel and
// level without a lock, so they are set only while no other thread runs
// (before the first test, after each one) or where they were changed since;
// what changes under running threads is this relay's table, under its lock.
class Relay : public Poco::Channel
{
public:
    void log(const Poco::Message& msg) override
    {
        // Held while the line is passed on: once a swap has gone, none of
        // its lines is still on the way. Recursive for a channel that logs.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const std::string& source = msg.getSource();
        for (auto route = m_routes.rbegin(); route != m_routes.rend(); ++route)
        {
            if (route->names.count(source) || (route->newcomers && !route->known.count(source)))
            {
                route->channel->log(msg);
                return;
            }
        }
        auto former = m_former.find(source);
        if (former == m_former.end())
            former = m_former.find("");
        if (former != m_former.end() && former->second.channel && msg.getPriority() <= former->second.level)
            former->second.channel->log(msg);
    }

    // Puts the relay in front of every logger that does not write to it
    // (made before it, or given another channel since by a test's log
    // set-up), remembering what that logger had. At a test's end what the
    // test set up is forgotten: lines no swap takes go where they went
    // before the first test.
    void install(bool endOfTest)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const bool forget = endOfTest && m_installed;
        if (forget)
            m_former = m_first;
        for (const std::string& name : ChannelSwap::allLoggers())
        {
            Poco::Logger& logger = Poco::Logger::get(name);
            if (logger.getChannel().get() != this)
            {
                if (!forget)
                    m_former[name] = Former{logger.getChannel(), logger.getLevel()};
                logger.setChannel(Poco::AutoPtr<Poco::Channel>(this, true));
            }
            if (logger.getLevel() != Poco::Message::PRIO_TRACE)
                logger.setLevel(Poco::Message::PRIO_TRACE);
        }
        if (!m_installed)
        {
            m_installed = true;
            m_first = m_former;
        }
    }

    void add(const ChannelSwap* owner, const std::vector<std::string>& names,
             const Poco::AutoPtr<Poco::Channel>& channel)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        Route route{owner, std::set<std::string>(names.begin(), names.end()), false, {}, channel};
        route.newcomers = route.names.count("") > 0;
        if (route.newcomers)
        {
            const std::vector<std::string> known = ChannelSwap::allLoggers();
            route.known.insert(known.begin(), known.end());
        }
        m_routes.push_back(std::move(route));
    }

    void remove(const ChannelSwap* owner)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_routes.erase(std::remove_if(m_routes.begin(), m_routes.end(),
                                      [owner](const Route& route) { return route.owner == owner; }),
                       m_routes.end());
    }

private:
    struct Route
    {
        const ChannelSwap* owner;
        std::set<std::string> names;
        // The root is named: loggers not in `known` were made since.
        bool newcomers;
        std::set<std::string> known;
        Poco::AutoPtr<Poco::Channel> channel;
    };
    struct Former
    {
        Poco::AutoPtr<Poco::Channel> channel;
        int level = Poco::Message::PRIO_INFORMATION;
    };

    std::recursive_mutex m_mutex;
    bool m_installed = false;
    std::vector<Route> m_routes;
    std::map<std::string, Former> m_former;
    std::map<std::string, Former> m_first;
};

Relay& relay()
{
    // Never freed: loggers keep writing to it until the process ends.
    static Relay* const instance = [] {
        Relay* made = new Relay;
        made->duplicate();
        return made;
    }();
    return *instance;
}

class RelayInstaller : public ::testing::EmptyTestEventListener
{
    void OnTestProgramStart(const ::testing::UnitTest&) override { relay().install(false); }
    // The test's threads have been joined with its fixture by now.
    void OnTestEnd(const ::testing::TestInfo&) override { relay().install(true); }
};

const bool gRelayInstaller = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RelayInstaller);
    return true;
}();

} // namespace

ChannelSwap::ChannelSwap(const std::vector<std::string>& loggers, const Poco::AutoPtr<Poco::Channel>& channel)
{
    // Changes a logger only where a test's own log set-up replaced the relay.
    relay().install(false);
    relay().add(this, loggers, channel);
}

ChannelSwap::~ChannelSwap()
{
    relay().remove(this);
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
