#pragma once
// Keeps the sync worker's server-side sync lock alive: while it runs it sends
// one prepared refresh request per cycle (a minute by default), so that the
// server does not let the lock lapse, and logs when the server refuses.
//
// The owner builds it, prepares it with its logged-in connector, starts
// activity() only when the preparation succeeded, and to finish stops the
// activity and waits for it (the destructor does the same).
#include <memory>
#include <string>
#include <Poco/Net/HTTPRequest.h>
#include "core/PooledActivity.h"
#include "connector/QSConnector.h"

namespace Poco { namespace Net { class HTTPClientSession; } }

namespace Varmel {
namespace Sync {

class RefreshLockActivity
{
public:
    // One cycle: `steps` sleeps of `stepMilliseconds`, the stop flag checked
    // after each; then a refresh. A stop is seen within one step.
    struct Cadence
    {
        long stepMilliseconds = 2000;
        int steps = 30;
    };

    explicit RefreshLockActivity(const std::string& name);
    RefreshLockActivity(const std::string& name, Cadence cadence);
    // Stops the loop and waits for it before the request and session go.
    ~RefreshLockActivity();
    RefreshLockActivity(const RefreshLockActivity&) = delete;
    RefreshLockActivity& operator=(const RefreshLockActivity&) = delete;

    PooledActivity<RefreshLockActivity>& activity() { return m_activity; }

    // Builds the refresh request (headers and cookies of the connector's
    // login) and the session to the connector's server; false, with nothing
    // built, when the connector is not logged in.
    bool prepareRequest(Quellstor::QSConnectorPtr connector);

    // Sends the request once; true when the server confirmed the refresh.
    bool doRefreshLock();

private:
    void run();

    Poco::Net::HTTPRequest m_request;
    std::shared_ptr<Poco::Net::HTTPClientSession> m_session;
    std::string m_name;
    Cadence m_cadence;
    // Last, so that it is the first member built complete and the loop it
    // runs can only see a finished object.
    PooledActivity<RefreshLockActivity> m_activity;
};

} // namespace Sync
} // namespace Varmel
