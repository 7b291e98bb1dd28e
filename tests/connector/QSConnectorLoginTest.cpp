// Password, device-code and single-sign-on login against the loopback server.
#include <gtest/gtest.h>
#include "ConnectorServerFixture.h"
#include "support/LogCapture.h"

using FerryTest::Fault;
using FerryTest::XmlAnswer;
using Quellstor::QSConnector;

namespace {

using QSConnectorLogin = FerryTest::ConnectorServerFixture;

// The connector's six login states as one value, so that a test row can compare them together and
// catch a state that was set by mistake.
struct Flags
{
    bool loggedIn, badLogin, twoFA, devCodeRequired, devTimeout, devInvalid;
};

Flags flagsOf(const QSConnector& c)
{
    // Aggregate initialisation goes by position, so this order must follow the members: loggedIn,
    // badLogin, twoFA, devCodeRequired, devTimeout, devInvalid.
    return {c.isAuthenticated(),       c.isBadLogin(),           c.is2FARequired(),
            c.isDevAuthCodeRequired(), c.isDevAuthSessionTimeout(), c.isDevAuthInvalidCode()};
}

// EXPECT_EQ needs this comparison. A member added to Flags has to be added here too, or
// differences in it go unnoticed.
bool operator==(const Flags& a, const Flags& b)
{
    return a.loggedIn == b.loggedIn && a.badLogin == b.badLogin && a.twoFA == b.twoFA &&
           a.devCodeRequired == b.devCodeRequired && a.devTimeout == b.devTimeout && a.devInvalid == b.devInvalid;
}

// GoogleTest prints a failed comparison through this operator; without it the message would show
// raw bytes.
std::ostream& operator<<(std::ostream& out, const Flags& f)
{
    return out << "in=" << f.loggedIn << " bad=" << f.badLogin << " 2fa=" << f.twoFA << " code=" << f.devCodeRequired
               << " timeout=" << f.devTimeout << " invalid=" << f.devInvalid;
}

} // namespace

TEST_F(QSConnectorLogin, OutcomeTable)
{
    server.addAccount("tf", "pw");
    server.setTwoFactor("tf", "123456");
    // One code the server accepts and one it treats as timed out; the rows below also use an
    // unknown code, which is reported as invalid.
    const std::string valid = server.issueDeviceCode(USER, true);
    const std::string stale = server.issueDeviceCode(USER, false);

    struct Case
    {
        const char* name;
        Record settings;        // replaces these keys
        std::string answer;     // non-empty: the server's body instead of the real answer
        bool result;
        Flags flags;
        std::string lastError;
    };
    const std::string html = "<html><body>Bad gateway</body>";
    // A bogus device code sets devCodeRequired and devInvalid in mode 1 but counts as a bad login
    // in mode 2. Answers without exactly one command record set no state, so even two successes in
    // one answer are no login.
    const Case cases[] = {
        {"password accepted", {}, "", true, {true, false, false, false, false, false}, ""},
        {"password refused", {{"password", "wrong"}}, "", false, {false, true, false, false, false, false},
         "Invalid username or password"},
        {"second factor required", {{"profile", "tf"}, {"password", "pw"}}, "", false,
         {false, false, true, false, false, false}, ""},
        {"device code accepted", {{"loginmode", "1"}, {"devauthcode", valid}}, "", true,
         {true, false, false, false, false, false}, ""},
        {"device code timed out", {{"loginmode", "1"}, {"devauthcode", stale}}, "", false,
         {false, false, false, false, true, false}, ""},
        {"device code invalid in mode 1", {{"loginmode", "1"}, {"devauthcode", "bogus"}}, "", false,
         {false, false, false, true, false, true}, ""},
        {"answer 0 in mode 2 is a refusal", {{"loginmode", "2"}, {"devauthcode", "bogus"}}, "", false,
         {false, true, false, false, false, false}, "Invalid device authorization code"},
        {"unknown result refused", {}, XmlAnswer::command("7", "Account locked"), false,
         {false, true, false, false, false, false}, "Account locked"},
        {"no record", {}, "<commands/>", false, {false, false, false, false, false, false}, ""},
        {"two records", {},
         XmlAnswer().record("command", {{"result", "1"}}).record("command", {{"result", "1"}}).str(), false,
         {false, false, false, false, false, false}, ""},
        {"not XML", {}, html, false, {false, false, false, false, false, false}, "Invalid response, check Server."},
        {"empty body", {}, " ", false, {false, false, false, false, false, false}, "Invalid response, check Server."},
    };
    for (const Case& c : cases)
    {
        auto connector = makeConnector();
        // The connector exists already, so these changes count only if it reads the settings at
        // login time.
        for (const auto& kv : c.settings)
            config()[kv.first] = kv.second;
        // The blank body is a single space in the table, because an empty string selects the real
        // server's answer.
        if (!c.answer.empty())
            answerOnce("/core/loginguest", c.answer);
        EXPECT_EQ(c.result, connector->Authenticate(true, false)) << c.name;
        EXPECT_EQ(c.flags, flagsOf(*connector)) << c.name;
        // Reading the error text clears it: the first call returns it and the second gets an empty
        // string. The error class is read after both and is still there.
        EXPECT_EQ(c.lastError, connector->getLastError()) << c.name;
        EXPECT_EQ("", connector->getLastError()) << c.name;
        const std::string errorClass = connector->getLastErrorClass();
        // An error class is expected just for the two unreadable bodies; a refusal by the server
        // has a text but no class.
        EXPECT_EQ(c.lastError == "Invalid response, check Server.", !errorClass.empty()) << c.name;
        EXPECT_EQ(c.result, !connector->getCookies().empty()) << c.name;
        // Put the shared settings back for the next row.
        config().erase("loginmode");
        config().erase("devauthcode");
        config()["profile"] = USER;
        config()["password"] = PASSWORD;
    }
}

TEST_F(QSConnectorLogin, RequestBytes)
{
    auto connector = makeConnector();
    // A mode that is not a number still leads to the password login, as the password field in the
    // expected body shows.
    config()["loginmode"] = "abc";
    ASSERT_TRUE(connector->doGuestLogin(true));
    const auto sent = requests();
    ASSERT_EQ(1u, sent.size());
    const auto& r = sent[0];
    EXPECT_EQ("POST", r.method);
    EXPECT_EQ("/core/loginguest", r.target);
    EXPECT_EQ("HTTP/1.1", r.version);
    // Reserved characters are percent-encoded: @ becomes %40, and a space becomes %20 so that it
    // cannot be confused with the plus sign, sent as %2B.
    EXPECT_EQ("userid=ann%40example&password=pa%26ss%3D1%20%2B" + remoteClientFields() + "&no2facode=1", r.body);
    EXPECT_EQ("application/x-www-form-urlencoded", r.header("Content-Type"));
    EXPECT_EQ(std::to_string(r.body.size()), r.header("Content-Length"));
    EXPECT_EQ(CLIENT, r.header("User-Agent"));
    EXPECT_EQ(deviceInfo(true), r.header("Device-Info"));
    EXPECT_FALSE(r.hasHeader("Cookie"));
}

TEST_F(QSConnectorLogin, DeviceCodeIsEncodedAndTypeSent)
{
    auto connector = makeConnector();
    config()["loginmode"] = "1";
    config()["devauthcode"] = "ab&c=d";
    config()["RMC_CLIENT_TYPE"] = "5";
    EXPECT_FALSE(connector->Authenticate(true, false));
    const auto sent = requests();
    ASSERT_EQ(1u, sent.size());
    // The device code takes the place of the password. Its & and = are encoded, so ab&c=d stays
    // one field and does not split into dsc=ab and c=d.
    EXPECT_EQ(0u, sent[0].body.find("userid=ann%40example&dsc=ab%26c%3Dd&remote_client_id=cid-1"));
    const std::string tail = "&remote_client_type=5&no2facode=0";
    EXPECT_EQ(tail, sent[0].body.substr(sent[0].body.size() - tail.size()));
}

TEST_F(QSConnectorLogin, MissingCredentialsSendNothing)
{
    struct Case
    {
        Record settings;
        std::vector<std::string> erase;
        std::string line;
    };
    // A missing and a blank password give the same message. For device codes the two cases differ:
    // a missing key gets the plain-text message, an existing but blank one its own. The last row
    // also shows mode -3 handled as a device-code login.
    const Case cases[] = {
        {{}, {"password"}, "Cannot find plain text key for Guest Login"},
        {{{"password", ""}}, {}, "Cannot find plain text key for Guest Login"},
        {{{"loginmode", "1"}}, {"devauthcode"}, "Cannot find plain text key for Guest Login"},
        {{{"loginmode", "-3"}, {"devauthcode", ""}}, {}, "No dev auth code available"},
    };
    for (const Case& c : cases)
    {
        FerryTest::LogCapture log({"root"});
        // Logging in before the credentials are removed gives an authenticated state to preserve.
        // The zero request count below relies on the helper's own login not being counted.
        auto connector = loggedIn();
        for (const auto& kv : c.settings)
            config()[kv.first] = kv.second;
        for (const auto& key : c.erase)
            config().erase(key);
        EXPECT_FALSE(connector->Authenticate(true, false)) << c.line;
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        EXPECT_EQ(0u, server.recorder().count()) << c.line;
        // The login state of the earlier session stays.
        EXPECT_TRUE(connector->isAuthenticated()) << c.line;
        config().erase("loginmode");
        config().erase("devauthcode");
        config()["password"] = PASSWORD;
    }
}

TEST_F(QSConnectorLogin, CookiesChangeOnlyOnSuccess)
{
    auto connector = makeConnector();
    ASSERT_TRUE(connector->Authenticate(true, false));
    const auto first = connector->getCookies();
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ("ferrysid", first[0].getName());

    config()["password"] = "wrong";
    EXPECT_FALSE(connector->Authenticate(true, false));
    ASSERT_EQ(1u, connector->getCookies().size());
    // The refusal keeps the session from the first login, value included.
    EXPECT_EQ(first[0].getValue(), connector->getCookies()[0].getValue());
    // A failed login still sends the cookies it holds.
    EXPECT_EQ("ferrysid=" + first[0].getValue(), requests().back().header("Cookie"));

    config()["password"] = PASSWORD;
    ASSERT_TRUE(connector->Authenticate(true, false));
    EXPECT_NE(first[0].getValue(), connector->getCookies()[0].getValue());

    // A success without Set-Cookie leaves the connector logged in without cookies.
    answerOnce("/core/loginguest", XmlAnswer::command("1", "ok"));
    ASSERT_TRUE(connector->Authenticate(true, false));
    EXPECT_TRUE(connector->getCookies().empty());
}

TEST_F(QSConnectorLogin, NetworkFailureRecordsTheException)
{
    server.addFault(Fault::drop("/core/loginguest"));
    auto connector = makeConnector();
    EXPECT_FALSE(connector->Authenticate(true, false));
    EXPECT_FALSE(connector->getLastError().empty());
    EXPECT_FALSE(connector->getLastErrorClass().empty());

    // Nothing is expected to listen on this port of the loopback interface, so the connection is
    // refused. The same connector picks up the changed setting at its next login.
    config()["url"] = "http://127.0.0.1:1";
    EXPECT_FALSE(connector->Authenticate(true, false));
    EXPECT_NE("", connector->getLastError());
    // Named for the log as the source spells it, not in the compiler's code.
    EXPECT_EQ("Poco::Net::ConnectionRefusedException", connector->getLastErrorClass());
}

TEST_F(QSConnectorLogin, OversizedAnswerIsRefused)
{
    // Answers read whole into memory are bounded (1 MiB): this one is a valid
    // success padded beyond that.
    answerOnce("/core/loginguest", XmlAnswer::command("1", "ok") + std::string((1 << 20) + 1, ' '));
    auto connector = makeConnector();
    EXPECT_FALSE(connector->Authenticate(true, false));
    EXPECT_FALSE(connector->isAuthenticated());
    // The padding alone is 1048577 bytes, one more than the bound, and the answer in front of it
    // adds to that.
    EXPECT_NE(std::string::npos, connector->getLastError().find("larger than 1048576 bytes"));

    // Up to the bound it is still read.
    const std::string answer = XmlAnswer::command("1", "ok");
    // The padding is shortened by the answer's length, making the body exactly 1048576 bytes.
    // Trailing spaces are legal after an XML document's root element, so it still parses.
    answerOnce("/core/loginguest", answer + std::string((1 << 20) - answer.size(), ' '));
    EXPECT_TRUE(connector->Authenticate(true, false));
}

TEST_F(QSConnectorLogin, NoConfigurationNoLogin)
{
    QSConnector connector(RecordList{}, false, CLIENT, {});
    FerryTest::LogCapture log({"root"});
    EXPECT_FALSE(connector.Authenticate(true, false));
    EXPECT_TRUE(log.contains("No configuration data loaded. Authentication cannot be performed"));
    EXPECT_EQ(0u, server.recorder().count());
}

TEST_F(QSConnectorLogin, SecondFactorCompletesTheLogin)
{
    server.setTwoFactor(USER, "12 34&");
    auto connector = makeConnector();
    EXPECT_FALSE(connector->Authenticate(true, false));
    ASSERT_TRUE(connector->is2FARequired());
    EXPECT_FALSE(connector->do2FAVerification("wrong"));
    EXPECT_TRUE(connector->isBadLogin());
    EXPECT_EQ("Invalid second factor code", connector->getLastError());

    // A new first step follows the failed code before the right one is tried. Clearing the
    // recorder then leaves the second step as the one request to inspect.
    ASSERT_FALSE(connector->Authenticate(true, false));
    server.recorder().clear();
    ASSERT_TRUE(connector->do2FAVerification("12 34&"));
    EXPECT_TRUE(connector->isAuthenticated());
    ASSERT_EQ(1u, connector->getCookies().size());
    const auto sent = requests();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("/core/2falogin", sent[0].target);
    EXPECT_EQ(0u, sent[0].body.find("userid=ann%40example&code=12%2034%26&token="));
    EXPECT_EQ(deviceInfo(true), sent[0].header("Device-Info"));
    // The session works for a request that needs it.
    RecordList status;
    EXPECT_TRUE(connector->getServerStatus(status, true));
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ(USER, (*status[0])["currentprofile"]);
}

TEST_F(QSConnectorLogin, SecondFactorBodyCarriesTheEncodedToken)
{
    // The token is the server's text: every reserved character must arrive as sent.
    answerOnce("/core/loginguest", XmlAnswer::command("3", "t+k/1=&a b%"));
    auto connector = makeConnector();
    EXPECT_FALSE(connector->Authenticate(true, false));
    ASSERT_TRUE(connector->is2FARequired());
    server.recorder().clear();
    answerOnce("/core/2falogin", XmlAnswer::command("1", ""));
    ASSERT_TRUE(connector->do2FAVerification("12 34&"));
    const auto sent = requests();
    ASSERT_EQ(1u, sent.size());
    // The token t+k/1=&a b% arrives as t%2Bk%2F1%3D%26a%20b%25; left raw, its & would end the
    // field and its + could be read as a space.
    EXPECT_EQ("userid=ann%40example&code=12%2034%26&token=t%2Bk%2F1%3D%26a%20b%25"
              "&remote_client_id=cid-1&remote_client_api_level=4&remote_client_disp_name=Ferry Link (pc-1)"
              "&remote_client_app_version=21.1.1.5892&remote_client_os_type=Linux&remote_client_os_version=6.1"
              "&remote_client_type=0",
              sent[0].body);
    // The trailing newline is sent encoded as %0A, since a bare one would end the header line.
    EXPECT_EQ("Ferry%20Client%28pc-1%29%0A", sent[0].header("Device-Info"));
}

TEST_F(QSConnectorLogin, InitializeConnectionToServer)
{
    bool loggedIn = false;
    auto connector = Quellstor::initializeConnectionToServer(settings, loggedIn, false);
    ASSERT_TRUE(connector);
    EXPECT_TRUE(loggedIn);
    EXPECT_TRUE(connector->isAuthenticated());

    config()["password"] = "wrong";
    // loggedIn is still true from the first call and must be reset. A connector is returned
    // despite the refusal, so the caller can ask it for the reason.
    connector = Quellstor::initializeConnectionToServer(settings, loggedIn, false);
    ASSERT_TRUE(connector);
    EXPECT_FALSE(loggedIn);
    EXPECT_TRUE(connector->isBadLogin());
    EXPECT_EQ("Invalid username or password", connector->getLastError());
}

TEST_F(QSConnectorLogin, SingleSignOnUsesStoredCookiesWithoutRequest)
{
    std::string token;
    {
        // The inner scope frees the state lock before the connector talks to the server.
        auto lock = server.state().lock();
        token = server.state().openSession(USER);
    }
    config()["loginmode"] = "2";
    struct Case
    {
        const char* text;
        bool connector;
        bool loggedIn;
    };
    // The spaces around the first equals sign and the comma must be trimmed, as the Cookie header
    // checked at the end shows. The string outlives the table, which keeps the c_str pointer
    // valid.
    const std::string good = "ferrysid = " + token + " , varmel-login-user=ann";
    // Text without a usable name=value pair still gives a connector, but not a logged-in one;
    // a=b=c with its two equals signs does not count as a pair.
    const Case cases[] = {
        {good.c_str(), true, true},
        {"no pairs here, a=b=c", true, false},
        {"", false, false},
    };
    for (const Case& c : cases)
    {
        config()["ssocookie"] = c.text;
        // Starting from true proves that the function writes false itself and does not just leave
        // the variable alone.
        bool loggedIn = true;
        auto connector = Quellstor::initializeConnectionToServer(settings, loggedIn, false);
        EXPECT_EQ(c.connector, bool(connector)) << c.text;
        EXPECT_EQ(c.loggedIn, loggedIn) << c.text;
        if (connector)
        {
            EXPECT_EQ(c.loggedIn, connector->isAuthenticated()) << c.text;
        }
    }
    // The stored text alone decides the logged-in state, since the server saw no request. Whether
    // it accepts the session shows at the first real request, made below.
    EXPECT_EQ(0u, server.recorder().count());

    config()["ssocookie"] = good;
    bool loggedIn = false;
    auto connector = Quellstor::initializeConnectionToServer(settings, loggedIn, false);
    RecordList status;
    ASSERT_TRUE(connector->getServerStatus(status, true));
    EXPECT_EQ("ferrysid=" + token + "; varmel-login-user=ann", requests().back().header("Cookie"));
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ(USER, (*status[0])["currentprofile"]);
}
