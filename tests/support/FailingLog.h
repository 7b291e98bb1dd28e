#pragma once
// Every logger's lines go to a channel that fails as a log file's channel did
// on a full disk: once failing, each line throws Poco::WriteFileException
// (a Poco::Exception, as the framework's own). Lines are kept while it works.
// Every logger's lines at every level, the trace level being the program's
// default; it may come and go while other threads log (see ChannelSwap).
#include <memory>
#include <string>
#include <vector>
#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include "support/ChannelSwap.h"

namespace FerryTest {

class FailingLog
{
public:
    FailingLog();
    ~FailingLog();
    FailingLog(const FailingLog&) = delete;
    FailingLog& operator=(const FailingLog&) = delete;

    // Every line from now on fails.
    void fail();
    // Lines fail from the first one whose text begins with prefix on.
    void failFrom(const std::string& prefix);
    // Lines are written again.
    void heal();

    // Lines that failed so far.
    int refused() const;
    // Texts of the lines written, in order.
    std::vector<std::string> texts() const;
    // Number of written lines whose text begins with the prefix.
    int count(const std::string& prefix) const;

private:
    class Refuser;

    Poco::AutoPtr<Refuser> m_channel;
    std::unique_ptr<ChannelSwap> m_swap;
};

} // namespace FerryTest
