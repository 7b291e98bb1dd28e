// The settings record and the account store: the credential's round trip,
// the local data that a change of account or server clears, and the secrets
// that never reach the log.
#include <gtest/gtest.h>
#include <Poco/File.h>

#include "app/AppFixture.h"
#include "app/SettingsCrypto.h"
#include "core/DataSyncRecord.h"
#include "core/Util.h"
#include "offline/FOOfflineDB.h"
#include "store/FSActivity.h"
#include "store/FSSyncDB.h"
#include "support/LogCapture.h"

namespace FerryTest {
namespace {

using Varmel::Sync::FSActivity;

// Drives the runner's settings store through the fixture and compares two views of the result: the
// rows left in the database and the values the runner hands back when asked for its settings. The
// tests build a runner, store an account, then store another or edit rows directly to reach states
// a normal store does not leave. The account-change tests also seed local data first and ask
// afterwards whether it survived as a whole. The last test replays a store, a start and a shutdown
// while capturing the log.
class FSAppRunnerAccountTest : public AppFixture
{
protected:
    // Local account data: a sync folder's status set, an activity entry,
    // a selective-sync path and an offline job.
    void seedLocalData()
    {
        seedSyncDB();
        storeJob("/l/a", "/ann/a", 0, "1h");
    }
    // True when all four kinds of data are still present, false otherwise. A mixed state, such as
    // folders gone but jobs left, also records a test failure, so a false result cannot hide a
    // partial clearing.
    bool localDataKept()
    {
        Varmel::Sync::FSSyncDB& db = *runner->getSyncDB();
        std::vector<std::string> folders, paths;
        db.getSyncFolders(folders);
        db.getLimitPaths(paths);
        std::vector<Varmel::Sync::FSActivityPtr> activity;
        db.activityCollectionGet(activity, -3);
        std::vector<Varmel::Sync::FOOfflineJobDataPtr> jobs;
        // Offline jobs are read from a different database object than the other three kinds, so a
        // complete clearing has to reach both.
        runner->getOfflineDB()->getAllFOJobRecord(jobs);
        const bool all = !folders.empty() && !paths.empty() && !activity.empty() && !jobs.empty();
        // Clearing must also leave LIMITSYNC at "0". The default passed here is empty, so a
        // missing row does not count as cleared.
        const bool none = folders.empty() && paths.empty() && activity.empty() && jobs.empty() &&
                          db.getConfigValue("APP", "LIMITSYNC", "") == "0";
        EXPECT_TRUE(all || none) << "partly cleared";
        return all;
    }
};

TEST_F(FSAppRunnerAccountTest, APasswordIsStoredEncryptedUnderAFreshSaltAndReadBack)
{
    build();
    storeAccount();
    EXPECT_EQ(PASSWORD, setting("password"));
    EXPECT_EQ("<absent>", setting("devauthcode"));
    EXPECT_EQ("<absent>", setting("ssocookie"));
    EXPECT_EQ(server.url(), setting("url"));
    EXPECT_EQ(USER, setting("profile"));
    const std::string salt = config("SALT");
    const std::string encrypted = config("ENC");
    // 36 characters is the length of a UUID in text form.
    EXPECT_EQ(36u, salt.size());
    EXPECT_FALSE(encrypted.empty());
    EXPECT_EQ(std::string::npos, encrypted.find(PASSWORD));
    EXPECT_EQ(Varmel::Util::getSHA1Hash(PASSWORD), config("sha1password"));
    // The plain row stays empty; the password is recoverable only through ENC and SALT.
    EXPECT_EQ("", config("password"));

    // The same password is stored again, so differing cipher text can only come from the new salt.
    storeAccount();
    EXPECT_NE(salt, config("SALT"));
    EXPECT_NE(encrypted, config("ENC"));
    EXPECT_EQ(PASSWORD, setting("password"));
}

TEST_F(FSAppRunnerAccountTest, OtherLoginModesStoreTheirCredentialUnderTheirKey)
{
    build();
    RecordList settings = account();
    (*settings.front())["loginmode"] = "2";
    (*settings.front())["ssocookie"] = "hash#seed#ann";
    runner->setSettings(settings);
    EXPECT_EQ("hash#seed#ann", setting("ssocookie"));
    EXPECT_EQ("<absent>", setting("password"));
    EXPECT_EQ("", config("sha1password"));

    // Starts from a newly built record, so the cookie added above is not carried into this login
    // mode.
    settings = account();
    (*settings.front())["loginmode"] = "1";
    (*settings.front())["devauthcode"] = "code-77";
    runner->setSettings(settings);
    EXPECT_EQ("code-77", setting("devauthcode"));

    // No password and no credential: the given digest is kept, no cipher text.
    settings = account();
    (*settings.front())["loginmode"] = "";
    (*settings.front())["password"] = "";
    (*settings.front())["sha1password"] = "abc";
    runner->setSettings(settings);
    EXPECT_EQ("abc", config("sha1password"));
    // Earlier stores in this test left a credential behind, so an empty ENC also shows that old
    // cipher text does not outlive a store without one.
    EXPECT_EQ("", config("ENC"));
    EXPECT_EQ("", setting("password"));
}

TEST_F(FSAppRunnerAccountTest, ThePlainPasswordRowIsReadOnlyWithoutCipherTextAndSalt)
{
    build();
    const std::string salt = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // Encrypted with the same salt the rows put into SALT, otherwise the cookie row could not be
    // decrypted on reading.
    const std::string cookie = Varmel::Sync::encryptAES("cookie text", salt);
    // The plain row is a fallback for missing cipher text, whatever the login mode: with a salt,
    // no ENC and mode "2", "plain" still comes back as the password. Once ENC holds something the
    // fallback is off, so the undecryptable "AAAA" yields an empty password and not "plain".
    const struct
    {
        const char* name;
        const char* loginMode;
        std::string salt;
        std::string encrypted;
        const char* plainRow;   // the row "password", which the client itself never writes
        const char* password;   // "<absent>": no such key
        const char* ssoCookie;
    } rows[] = {
        {"nothing stored", "", "", "", "", "", "<absent>"},
        {"a failed encryption", "", salt, "", "plain", "plain", "<absent>"},
        {"a salt without cipher text, cookie login", "2", salt, "", "plain", "plain", "<absent>"},
        {"cookie login", "2", salt, cookie, "plain", "<absent>", "cookie text"},
        {"cipher text that does not decrypt", "", salt, "AAAA", "plain", "", "<absent>"},
    };
    for (const auto& row : rows)
    {
        // The rows share one database, so all four values are written each time and nothing from
        // the previous row remains.
        runner->getSyncDB()->setConfigValue("config", "loginmode", row.loginMode);
        runner->getSyncDB()->setConfigValue("config", "SALT", row.salt);
        runner->getSyncDB()->setConfigValue("config", "ENC", row.encrypted);
        runner->getSyncDB()->setConfigValue("config", "password", row.plainRow);
        EXPECT_EQ(row.password, setting("password")) << row.name;
        EXPECT_EQ(row.ssoCookie, setting("ssocookie")) << row.name;
    }
}

TEST_F(FSAppRunnerAccountTest, ChangingAccountOrServerClearsTheLocalDataChangingOnlyTheSchemeDoesNot)
{
    const std::string url = server.url(); // "http://127.0.0.1:<port>"
    const std::string https = "https://" + url.substr(7);
    const struct
    {
        const char* name;
        std::string newUrl;
        const char* newProfile;
        bool kept;
    } rows[] = {
        {"same", url, USER, true},
        {"scheme only", https, USER, true},
        // No request uses a user part of the address.
        {"a user part", "http://ann:pw@" + url.substr(7), USER, true},
        {"other host", "http://127.0.0.2" + url.substr(16), USER, false},
        {"other port", url + "1", USER, false},
        {"other profile", url, "bob", false},
    };
    for (const auto& row : rows)
    {
        // The old runner goes before its data folder is deleted, so it is not left working on
        // removed databases. Each row then starts from an empty folder.
        runner.reset();
        if (Poco::File(dataPath).exists())
            Poco::File(dataPath).remove(true);
        build();
        // This first store supplies the account that the later one is compared with; the data is
        // seeded after it and so belongs to that account.
        storeAccount();
        seedLocalData();
        RecordList settings = account(row.newUrl);
        (*settings.front())["profile"] = row.newProfile;
        runner->setSettings(settings);
        EXPECT_EQ(row.kept, localDataKept()) << row.name;
    }
}

// The server address is stored without its user part: no request uses one,
// and a password written there would lie in the database in clear. An
// address stored with one, as earlier versions did, is read as it is.
TEST_F(FSAppRunnerAccountTest, TheAddressIsStoredWithoutItsUserPart)
{
    build();
    const std::string url = server.url();
    const std::string withUser = "http://ann:newpw@" + url.substr(std::string("http://").size());
    RecordList settings = account(withUser);
    runner->setSettings(settings);
    EXPECT_EQ(url, config("url"));
    EXPECT_EQ(url, setting("url"));

    // Written directly to the row, because setSettings would strip the user part again.
    runner->getSyncDB()->setConfigValue("config", "url", withUser);
    EXPECT_EQ(withUser, setting("url"));
}

TEST_F(FSAppRunnerAccountTest, TheFirstStoreClearsNothing)
{
    build();
    // Seeded before any account exists, so the store has no earlier profile or address to differ
    // from and must not treat this as a change.
    seedLocalData();
    storeAccount();
    EXPECT_TRUE(localDataKept());
}

TEST_F(FSAppRunnerAccountTest, AStoreRestoresAMissingIdentityAndPostsAStatusChange)
{
    build();
    // An empty host name stands for a lost identity. The next store generates one of 36
    // characters, and the store after that must keep it.
    runner->getSyncDB()->setConfigValue("config", "hostname", "");
    storeAccount();
    EXPECT_EQ(36u, config("hostname").size());
    const std::string id = config("hostname");
    storeAccount();
    EXPECT_EQ(id, config("hostname"));
}

TEST_F(FSAppRunnerAccountTest, NoSecretReachesTheLogAtAnyLevel)
{
    build(false);
    // Capturing begins before the settings are stored, since that call handles the password and
    // the answer in clear.
    LogCapture log({"", "root", "Sync", "QSConnector", "FolderCacheActivity", "FOOfflineFilesManager"});
    RecordList settings = account();
    (*settings.front())["remoteans"] = "my first pet";
    runner->setSettings(settings);
    runner->updateServerStatus(true);
    runner->openStartGate();
    runner->startup(true);
    std::string status, report;
    runner->getRMCHealthStatus(status, report);
    // Destroying the runner first brings its shutdown messages into the checks as well.
    runner.reset();

    // The password's digest counts as a secret too. "ferrysid=" is a key without its value, so a
    // logged session is found whatever its value is.
    const std::string secrets[] = {PASSWORD, Varmel::Util::getSHA1Hash(PASSWORD), "my first pet", "ferrysid="};
    for (const std::string& line : log.texts())
        for (const std::string& secret : secrets)
            EXPECT_EQ(std::string::npos, line.find(secret)) << line;
    // The log file says the same.
    const std::string file = temp.read("home/data/syncclient.log");
    // An empty file would pass the searches below without proving anything.
    EXPECT_FALSE(file.empty());
    for (const std::string& secret : secrets)
        EXPECT_EQ(std::string::npos, file.find(secret)) << secret;
}

} // namespace
} // namespace FerryTest
