#pragma once
// A loopback test server with one account and a settings record that points a
// connector at it, on a host named "pc-1".
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "connector/FixedHostName.h"
#include "connector/QSConnector.h"
#include "server/TestServer.h"
#include "server/XmlAnswer.h"

namespace FerryTest {

class ConnectorServerFixture : public ::testing::Test
{
protected:
    static constexpr const char* USER = "ann@example";
    static constexpr const char* PASSWORD = "pa&ss=1 +";
    static constexpr const char* CLIENT = "Ferry Client";

    ConnectorServerFixture()
    {
        server.addAccount(USER, PASSWORD);
        settings = RecordList{RecordPtr(new Record{{"url", server.url()},
                                                   {"profile", USER},
                                                   {"password", PASSWORD},
                                                   {"RMC_CLIENT_ID", "cid-1"},
                                                   {"RMC_CLIENT_DISP_NAME", "Ferry Link"},
                                                   {"RMC_CLIENT_APP_VERSION", "21.1.1.5892"},
                                                   {"RMC_CLIENT_OS_TYPE", "Linux"},
                                                   {"RMC_CLIENT_OS_VERSION", "6.1"}})};
    }

    Record& config() { return *settings.front(); }

    std::unique_ptr<Quellstor::QSConnector> makeConnector(const std::vector<Poco::Net::HTTPCookie>& cookies = {})
    {
        return std::unique_ptr<Quellstor::QSConnector>(new Quellstor::QSConnector(settings, false, CLIENT, cookies));
    }

    // A connector that logged in with the password; the recorder is emptied afterwards.
    std::unique_ptr<Quellstor::QSConnector> loggedIn()
    {
        auto connector = makeConnector();
        EXPECT_TRUE(connector->Authenticate(true, false));
        server.recorder().clear();
        return connector;
    }

    std::vector<RecordedRequest> requests() { return server.recorder().all(); }

    // The value the client sends in "Device-Info": "Ferry Client(pc-1)", with a
    // line feed on a POST, percent-encoded.
    static std::string deviceInfo(bool post)
    {
        return post ? "Ferry%20Client%28pc-1%29%0A" : "Ferry%20Client%28pc-1%29";
    }

    // The remote-client fields as the connector writes them for these settings.
    static std::string remoteClientFields()
    {
        return "&remote_client_id=cid-1&remote_client_api_level=4&remote_client_disp_name=Ferry Link (pc-1)"
               "&remote_client_app_version=21.1.1.5892&remote_client_os_type=Linux"
               "&remote_client_os_version=6.1&remote_client_type=0";
    }

    // Answers the next request to path with this body (status 200).
    void answerOnce(const std::string& path, const std::string& body, int status = 200)
    {
        server.addFault(Fault::answer(path, status, body));
    }

    FixedHostName host{"pc-1"};
    TestServer server;
    RecordList settings;
};

} // namespace FerryTest
