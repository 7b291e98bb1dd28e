/*
 * Sends a prepared lock refresh over HTTP at intervals from a background loop. prepareRequest()
 * fills m_request and opens m_session, and run() then sends that same request through
 * doRefreshLock() after each wait. Both members are used without a mutex, so preparation has to be
 * complete before the activity starts. A failed refresh is logged and does not end the loop.
 */
#include "worker/RefreshLockActivity.h"
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Thread.h>
#include <Poco/URI.h>
#include "connector/VarmelXmlParser.h"
#include "core/Exception.h"
#include "core/VarmelDefs.h"

namespace Varmel {
namespace Sync {

namespace {
const long SESSION_TIMEOUT_SECONDS = 10;
}

RefreshLockActivity::RefreshLockActivity(const std::string& name) : RefreshLockActivity(name, Cadence())
{
}

RefreshLockActivity::RefreshLockActivity(const std::string& name, Cadence cadence)
    : m_request(Poco::Net::HTTPRequest::HTTP_1_0), m_name(name), m_cadence(cadence),
      m_activity(this, &RefreshLockActivity::run)
{
}

RefreshLockActivity::~RefreshLockActivity()
{
    // The stop flag is only looked at between sleeps and requests, so the wait can last as long as
    // a refresh already under way.
    m_activity.stop();
    m_activity.wait();
}

bool RefreshLockActivity::prepareRequest(Quellstor::QSConnectorPtr connector)
{
    if (!connector || !connector->prepareHTTPRequest(m_request)) return false;

    Poco::URI server(connector->getServerURI());
    // Poco::URI holds the scheme in lower case, so a plain comparison is enough; getPort() falls
    // back to the scheme's usual port when the address names none.
    if (server.getScheme() == "https")
        m_session.reset(new Poco::Net::HTTPSClientSession(server.getHost(), server.getPort()));
    else
        m_session.reset(new Poco::Net::HTTPClientSession(server.getHost(), server.getPort()));
    m_session->setTimeout(Poco::Timespan(SESSION_TIMEOUT_SECONDS, 0));

    std::string encodedName;
    // The name becomes part of the query, so it is escaped first; encode() appends to its last
    // argument, which therefore starts empty.
    Poco::URI::encode(m_name, Defs::HTTP::URL_SPECIAL_CHARS, encodedName);
    m_request.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
    m_request.setURI("/app/sync/refreshlock?&name=" + encodedName);
    return true;
}

bool RefreshLockActivity::doRefreshLock()
{
    Poco::Logger& log = Poco::Logger::get("Sync");
    try
    {
        if (!m_session) return false;
        m_session->sendRequest(m_request);
        Poco::Net::HTTPResponse response;
        std::istream& body = m_session->receiveResponse(response);

        RecordList records;
        // An answer that cannot be parsed is logged here and leaves the list empty, so it ends as
        // a refused refresh at the test below.
        try
        {
            records = Quellstor::VarmelXmlParser::parseVarmelXML("lock", body);
        }
        catch (const Poco::Exception& e)
        {
            log.error(e.displayText());
        }
        if (records.empty() || !records.front()) return false;

        const Record& lock = *records.front();
        auto success = lock.find("success");
        // Only the exact text "true" counts as a confirmation; a missing field or other spelling
        // is treated as a refusal.
        if (success != lock.end() && success->second == "true") return true;
        auto reason = lock.find("reason");
        log.debug("Background REFRESHLOCK failed. Server says: " + (reason == lock.end() ? std::string() : reason->second));
        return false;
    }
    catch (const Poco::Exception& e)
    {
        log.error("doRefreshLock Poco Exception caught : " + e.displayText() + " " + e.message());
    }
    catch (const Varmel::Exception& e)
    {
        log.error("doRefreshLock Exception caught : " + e.message());
    }
    catch (...)
    {
        log.error("doRefreshLock Unknown Exception caught : ");
    }
    return false;
}

void RefreshLockActivity::run()
{
    Poco::Logger& log = Poco::Logger::get("RefreshLockActivity");
    log.trace("run");
    try
    {
        while (!m_activity.isStopped())
        {
            // With the default cadence this is 30 sleeps of 2000 ms, so the first refresh goes
            // about 60 seconds after the start. Steps must be above zero, or the requests follow
            // each other without a pause.
            for (int step = 0; step < m_cadence.steps && !m_activity.isStopped(); ++step)
                Poco::Thread::sleep(m_cadence.stepMilliseconds);
            // The sleeps may have ended because of a stop, and then no further request should go
            // out.
            if (m_activity.isStopped()) break;
            // The result is not needed: after a failure the next cycle simply tries again.
            doRefreshLock();
        }
    }
    catch (const Poco::Exception& e)
    {
        log.error("runException caught : " + e.displayText());
    }
    catch (const Varmel::Exception& e)
    {
        log.error("runException caught : " + e.message());
    }
    catch (...)
    {
        log.error("runUnknown Exception caught : ");
    }
    log.trace("Ending RefreshLockActivity ");
}

} // namespace Sync
} // namespace Varmel
