// The controller's construction: the client settings with their defaults, the
// sync folder, the two databases and what becomes of a failure.
#include <sys/stat.h>
#include <ctime>
#include <map>
#include <sstream>
#include <gtest/gtest.h>
#include <Poco/File.h>

#include "app/AppFixture.h"
#include "app/AppVersion.h"
#include "app/NumberSettingEdges.h"
#include "app/SettingsCrypto.h"
#include "core/SyncSettingDefaults.h"
#include "offline/FOOfflineDB.h"
#include "store/FSActivity.h"
#include "store/FSSyncDB.h"
#include "support/LogCapture.h"

using Varmel::Data::VariantField;
using Varmel::Data::VariantRow;

namespace FerryTest {
namespace {

// Checks what a controller does while it is being built: which settings it takes from the client
// file, where defaults stand in, how refused values are reported, and what modes and contents its
// files end up with. Tests prepare the file, the paths and the notice callbacks first, because
// construction uses them, then build and look at the settings, the log, the notices and the disk.
// A restart is played by resetting the runner and building again over the same folders. modeOf
// gives the permission bits alone, or -1 when stat fails, which matches no expected mode.
int modeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class FSAppRunnerConstructionTest : public AppFixture
{
};

TEST_F(FSAppRunnerConstructionTest, WithoutAClientFileEverySettingHasItsDefault)
{
    build();
    {
        Varmel::Sync::ClientConfig file;
        ASSERT_TRUE(file.read(home + "/syncclientconfig.xml"));
        // Construction creates the missing file with one entry, the sync folder's location as the
        // word DEFAULT. The other defaults stay out of the file, and the setting itself answers
        // with the real path, as the table below expects.
        EXPECT_EQ(1u, file.row().getNumFields());
        EXPECT_EQ("DEFAULT", file.stringOr("syncfolderlocation", ""));
    }
    // The value "<absent>" stands for a key that has no entry in the settings record, which
    // differs from an entry holding an empty text such as skipregex.
    const struct
    {
        const char* key;
        const char* value;
    } defaults[] = {
        {"maxthreads", "5"},          {"language", "english"},        {"ipcport", "34320"},
        {"deleteapprovalpct", "10"},  {"backupsizelimit", "-1"},      {"skipnewfolders", "1"},
        {"movetorecyclebin", "1"},    {"checkmodtime", "0"},          {"checkcrc", "0"},
        {"checkcrcfordocs", "0"},     {"removeunshared", "0"},        {"skipregex", ""},
        {"syncfrequency", "<absent>"}, {"httpproxyhost", "<absent>"}, {"syncfolderlocation", syncPath.c_str()},
        {"uploadrestrictions", "php|php5"}, {"networkfoldername", "Network Folders"},
        {"teamfoldername", "Team Folders"}, {"disablesync", "0"},     {"loginmode", ""},
        {"password", ""},             {"RMC_CLIENT_DISP_NAME", "Ferry Link"}, {"RMC_CLIENT_TYPE", "3"},
        {"RMC_CLIENT_APP_VERSION", "21.1.1.5892"}, {"concatenateddatetimeformat", "%b %d, %Y %h:%M %A"},
    };
    for (const auto& row : defaults)
        EXPECT_EQ(row.value, setting(row.key)) << row.key;
    EXPECT_EQ(36u, setting("RMC_CLIENT_ID").size());
    EXPECT_TRUE(runner->showNotifications());
    EXPECT_EQ("pebkomra", runner->getInteropSalt());
    EXPECT_EQ("5175656c6c73746f72496e7465724f70", runner->getInteropIV());
    EXPECT_EQ(dataPath, runner->getSyncLogFolder());
}

// The engine's tests run under these values as the program's defaults: they
// must be what a fresh controller hands its workers.
TEST_F(FSAppRunnerConstructionTest, TheSettingsRecordStartsWithTheEngineDefaults)
{
    build();
    // Walks the shared table instead of a copy of it, so a default changed there but not in the
    // controller fails here under its key.
    for (const auto& entry : Varmel::Defs::syncEngineDefaults())
        EXPECT_EQ(entry.second, setting(entry.first)) << entry.first;
}

TEST_F(FSAppRunnerConstructionTest, ClientSettingsAreReadAndMistypedOnesKeepTheirDefaults)
{
    // Mixes values that are taken with values that are refused. An empty text is refused for
    // language but accepted without a notice for skipregex, and a bool setting written as text is
    // refused even though "0" would read as a number.
    VariantRow row;
    row["syncfrequency"] = VariantField(300);
    row["maxthreads"] = VariantField(std::string("-3"));  // no number of transfers: named, ignored
    row["language"] = VariantField(std::string(""));      // empty: keeps "english", named
    row["skipregex"] = VariantField(std::string(""));
    row["skipnewfolders"] = VariantField(std::string("0")); // kept as bool: ignored
    row["movetorecyclebin"] = VariantField(false);
    // A floating-point value for a whole-number setting: it has to read back as "1000000", without
    // decimals or an exponent.
    row["backupsizelimit"] = VariantField(1000000.0);
    // The file's key and the setting's key differ: checkcrcdocs in the file arrives as
    // checkcrcfordocs in the settings.
    row["checkcrcdocs"] = VariantField(std::string("1"));
    row["httpproxyhost"] = VariantField(std::string("proxy.local"));
    row["httpproxyport"] = VariantField(std::string("3128"));
    row["httpproxyuser"] = VariantField(std::string("pu"));
    row["disablenotifications"] = VariantField(true);
    row["interopsalt"] = VariantField(std::string("saltsalt"));
    row["interopiv"] = VariantField(std::string("000102030405060708090a0b0c0d0e0f"));
    row["ipcport"] = VariantField(34321);                  // kept as text, a number: taken under any type
    row["deleteapprovalpct"] = VariantField(std::string("all")); // no percentage: named, ignored
    writeClientConfig(row);
    LogCapture log({"Sync"});
    std::vector<std::string> told;
    // Has to be in place before build, because the warnings are raised during construction.
    services.userNotice = [&told](const std::string& line) { told.push_back(line); };
    build();

    EXPECT_EQ("300", setting("syncfrequency"));
    EXPECT_EQ("5", setting("maxthreads"));
    EXPECT_EQ("english", setting("language"));
    EXPECT_EQ("1", setting("skipnewfolders"));
    EXPECT_EQ("0", setting("movetorecyclebin"));
    EXPECT_EQ("1000000", setting("backupsizelimit"));
    EXPECT_EQ("1", setting("checkcrcfordocs"));
    EXPECT_EQ("34321", setting("ipcport"));
    EXPECT_EQ("10", setting("deleteapprovalpct"));
    EXPECT_EQ("proxy.local", setting("httpproxyhost"));
    EXPECT_EQ("3128", setting("httpproxyport"));
    // A user without a password is not handed on.
    EXPECT_EQ("<absent>", setting("httpproxyuser"));
    EXPECT_FALSE(runner->showNotifications());
    EXPECT_EQ("saltsalt", runner->getInteropSalt());
    EXPECT_EQ("000102030405060708090a0b0c0d0e0f", runner->getInteropIV());
    // The same text and password encrypted with the default salt and IV must give another result,
    // which shows that the pair from the file is really used and not just stored.
    EXPECT_NE(runner->encryptForCompanions("text", "pw"),
              Varmel::Sync::encryptAESInterOp("text", "pw", "pebkomra", "5175656c6c73746f72496e7465724f70"));
    // One line each for skipnewfolders, language, maxthreads and deleteapprovalpct. The numeric
    // ipcport and the empty skipregex add none.
    EXPECT_EQ(4, log.count("syncclientconfig.xml: \""));
    // Where the user sees them, not only in the log.
    EXPECT_EQ((std::vector<std::string>{
                  "Warning: syncclientconfig.xml: \"skipnewfolders\" is not of type bool (the file says string); "
                  "write <type>bool</type> and 1 or 0, using its default 1",
                  "Warning: syncclientconfig.xml: \"language\" has no value, using its default english",
                  "Warning: syncclientconfig.xml: \"maxthreads\" is \"-3\", which is not a whole number from 1 to 20, "
                  "using its default 5",
                  "Warning: syncclientconfig.xml: \"deleteapprovalpct\" is \"all\", which is not a whole number from "
                  "0 to 100, using its default 10"}),
              told);
}

// Each number setting takes the lowest and the highest value of its range;
// the first value out on either side keeps the default and is named at the
// start with what to write instead.
TEST_F(FSAppRunnerConstructionTest, EveryNumberSettingTakesBothEdgesOfItsRangeAndRefusesTheNextValueOut)
{
    build();
    std::map<std::string, std::string> defaults;
    // Takes the defaults from a controller built before the test writes any settings file, so the
    // refused columns are compared with what is really in force and not with a second list.
    for (const NumberSettingEdge& edge : numberSettingEdges())
        defaults[edge.key] = numberSettingInForce(*runner, edge.key);
    // The first controller has to go before the file is rewritten, since settings are read at
    // construction.
    runner.reset();

    for (const NumberSettingColumn& column : numberSettingColumns())
    {
        SCOPED_TRACE(column.name);
        // The proxy's port counts only beside a host.
        std::string xml = "<variantrow><rowentry><name>httpproxyhost</name><type>string</type>"
                          "<value>proxy.local</value></rowentry>";
        // The entries are written as raw XML so that type and value stand exactly as the table
        // gives them. The column holds a pointer to a member of the edge, so the same loop picks a
        // different value from each edge on every round.
        for (const NumberSettingEdge& edge : numberSettingEdges())
            xml += std::string("<rowentry><name>") + edge.key + "</name><type>" + edge.type + "</type><value>" +
                   edge.*column.value + "</value></rowentry>";
        temp.write("home/syncclientconfig.xml", xml + "</variantrow>");
        std::vector<std::string> told;
        services.userNotice = [&told](const std::string& line) { told.push_back(line); };
        build();

        for (const NumberSettingEdge& edge : numberSettingEdges())
        {
            SCOPED_TRACE(edge.key);
            const std::string value = edge.*column.value;
            // This shorter prefix catches any complaint about the key, while the longer one below
            // also demands the refused value and the advice. Counting both tells a missing warning
            // from one with the wrong wording.
            const std::string named = std::string("Warning: syncclientconfig.xml: \"") + edge.key + "\" is ";
            const std::string refusal = named + "\"" + value + "\", which is not " + edge.what;
            int lines = 0, refusals = 0;
            for (const std::string& line : told)
            {
                // The comparison is true when the line starts with the prefix and adds 1, so the
                // sums are the numbers of matching lines.
                lines += line.compare(0, named.size(), named) == 0;
                refusals += line.compare(0, refusal.size(), refusal) == 0;
            }
            // A taken value must come back as written and leave no warning; a refused one must
            // leave the default in force and exactly one warning.
            EXPECT_EQ(column.taken ? value : defaults[edge.key], numberSettingInForce(*runner, edge.key));
            EXPECT_EQ(column.taken ? 0 : 1, lines);
            EXPECT_EQ(column.taken ? 0 : 1, refusals) << "what to write instead";
        }
        runner.reset();
    }
}

TEST_F(FSAppRunnerConstructionTest, ProxyCredentialsTravelOnlyWithHostAndPort)
{
    VariantRow row;
    // The host and the credentials are given but no port. A proxy without a port is not used, so
    // all four keys have to be missing, the host included.
    row["httpproxyhost"] = VariantField(std::string("proxy.local"));
    row["httpproxyuser"] = VariantField(std::string("pu"));
    row["httpproxypassword"] = VariantField(std::string("pp"));
    writeClientConfig(row);
    build();
    for (const char* key : {"httpproxyhost", "httpproxyport", "httpproxyuser", "httpproxypassword"})
        EXPECT_EQ("<absent>", setting(key)) << key;
}

// A proxy written as an address with a user and password is no host name:
// refused, named without what stands before its last "@" (a password may
// hold one), no proxy is used, and the settings read back hand no host on.
TEST_F(FSAppRunnerConstructionTest, AProxyHostWithAUserPartIsRefusedWithoutShowingIt)
{
    const struct
    {
        const char* host;
        std::vector<std::string> secrets;
    } rows[] = {{"http://bob:Pr0xy/pw@127.0.0.1", {"bob", "Pr0xy"}},
                {"bob:Pr0xy@127.0.0.1", {"bob", "Pr0xy"}},
                {"bob:Pr0@xy@127.0.0.1", {"bob", "Pr0", "xy@"}}};
    for (const auto& proxy : rows)
    {
        const char* host = proxy.host;
        SCOPED_TRACE(host);
        VariantRow row;
        row["httpproxyhost"] = VariantField(std::string(host));
        row["httpproxyport"] = VariantField(std::string("3128"));
        writeClientConfig(row);
        LogCapture log({"", "root", "Sync"});
        std::vector<std::string> told;
        services.userNotice = [&told](const std::string& line) { told.push_back(line); };
        build();
        EXPECT_EQ("<absent>", setting("httpproxyhost"));
        EXPECT_EQ("<absent>", setting("httpproxyport"));
        EXPECT_EQ((std::vector<std::string>{"Warning: syncclientconfig.xml: \"httpproxyhost\" holds a user part "
                                            "(...@127.0.0.1), which no host name does: the user and the password "
                                            "belong in httpproxyuser and httpproxypassword, using its default (none)"}),
                  told);
        // Joins the log lines with the notices, so that one search covers both ways in which a
        // part of the password could be shown.
        std::vector<std::string> lines = log.texts();
        lines.insert(lines.end(), told.begin(), told.end());
        for (const std::string& line : lines)
            for (const std::string& secret : proxy.secrets)
                EXPECT_EQ(std::string::npos, line.find(secret)) << line;

        // Starts as "x" so that the empty result below proves that getAdvancedData wrote to it.
        std::string readHost = "x", port, user, password, language;
        int frequency = 0;
        bool notifications = false, whiteIcon = false, central = false, locks = false, lockOnEdit = false,
             disabled = false;
        runner->getAdvancedData(readHost, port, user, password, frequency, notifications, whiteIcon, language,
                                central, locks, lockOnEdit, disabled);
        EXPECT_EQ("", readHost);
        runner.reset();
    }
}

TEST_F(FSAppRunnerConstructionTest, AProxyPasswordStoredInTheClearStillWorksAndIsProtectedFromNowOn)
{
    const std::string secret = "Old Proxy Secret";
    VariantRow row;
    row["httpproxyhost"] = VariantField(std::string("proxy.local"));
    row["httpproxyport"] = VariantField(std::string("3128"));
    row["httpproxyuser"] = VariantField(std::string("pu"));
    row["httpproxypassword"] = VariantField(secret);
    // An unrelated key, there to show that rewriting the file for the password keeps the other
    // entries.
    row["language"] = VariantField(std::string("french"));
    writeClientConfig(row);
    LogCapture log({"Sync", ""});
    build();

    EXPECT_EQ(secret, setting("httpproxypassword"));
    EXPECT_EQ("pu", setting("httpproxyuser"));
    EXPECT_TRUE(log.contains("syncclientconfig.xml: the proxy password is now stored protected"));
    for (const std::string& text : log.texts())
        EXPECT_EQ(std::string::npos, text.find(secret)) << text;
    // Reads the file from disk again. The raw text must differ from the password, and getSecret
    // must still turn it back into the same password.
    Varmel::Sync::ClientConfig file;
    ASSERT_TRUE(file.read(home + "/syncclientconfig.xml"));
    EXPECT_NE(secret, file.stringOr("httpproxypassword", ""));
    EXPECT_EQ("french", file.stringOr("language", "")) << "the rest of the file is kept";
    std::string plain;
    ASSERT_TRUE(file.getSecret("httpproxypassword", plain));
    EXPECT_EQ(secret, plain);

    // The next start reads the protected form and has nothing to rewrite.
    runner.reset();
    // Without this the line from the first start would still be in the capture and fail the last
    // check.
    log.clear();
    build();
    EXPECT_EQ(secret, setting("httpproxypassword"));
    EXPECT_FALSE(log.contains("syncclientconfig.xml: the proxy password is now stored protected"));
}

TEST_F(FSAppRunnerConstructionTest, FoldersAndDatabasesAreTheOwnersAlone)
{
    build();
    // Construction makes the sync folder itself here, so this is the mode it chooses: full access
    // for the owner and none for group or others.
    EXPECT_EQ(0700, modeOf(syncPath));
    EXPECT_EQ(0600, modeOf(dataPath + "/syncclient.db"));
    EXPECT_EQ(0600, modeOf(dataPath + "/offline.db"));

    // An existing sync folder keeps its mode.
    runner.reset();
    // The folder is made and given its mode before the build, so the controller finds it in place.
    // Staying at 0755 shows that the 0700 above is applied to a new folder and not forced on an
    // existing one.
    const std::string other = home + "/shared";
    Poco::File(other).createDirectories();
    ::chmod(other.c_str(), 0755);
    syncPath = other;
    build();
    EXPECT_EQ(0755, modeOf(other));
}

TEST_F(FSAppRunnerConstructionTest, TheSettingsFileIsTheOwnersAloneAndAnOpenOneIsNarrowedAtStart)
{
    // Under the usual umask a file is made readable by all; this one holds the
    // proxy password.
    const mode_t umaskBefore = ::umask(022);
    const std::string file = home + "/syncclientconfig.xml";
    build();
    EXPECT_EQ(0600, modeOf(file));

    runner.reset();
    // Each mode leaves the file open in another way: to group and others, to the group alone, to
    // others alone, and to the group for writing too.
    for (int open : {0644, 0640, 0604, 0660})
    {
        // Set again on every round, because the round before has narrowed the file to 0600.
        ASSERT_EQ(0, ::chmod(file.c_str(), open));
        // A new capture for each mode, so the count of 1 below belongs to this start alone.
        LogCapture log({"Sync"});
        build();
        runner.reset();
        EXPECT_EQ(0600, modeOf(file)) << std::oct << open;
        EXPECT_EQ(1, log.count(file + " could be read by other users")) << std::oct << open;
    }
    // A private file is left alone, quietly.
    ASSERT_EQ(0, ::chmod(file.c_str(), 0400));
    LogCapture log({"Sync"});
    build();
    // The mode is narrowed when others have access but not reset to a fixed value: 0400 must not
    // gain the owner's write bit and become 0600.
    EXPECT_EQ(0400, modeOf(file));
    EXPECT_FALSE(log.contains(file + " could be read"));
    ::umask(umaskBefore);
}

TEST_F(FSAppRunnerConstructionTest, AFolderThatCannotBeMadeOrADatabaseThatCannotOpenIsThrownAs42)
{
    // A plain file where a folder is needed: nothing can be created below it, so making
    // "file/sync" fails whatever rights the test runs with.
    temp.write("home/file", "x");
    syncPath = home + "/file/sync";
    EXPECT_THROW(
        {
            try
            {
                build();
            }
            catch (int code)
            {
                // The value is checked here and the exception thrown on, because EXPECT_THROW
                // looks at the type alone.
                EXPECT_EQ(42, code);
                throw;
            }
        },
        int);

    // The sync folder is valid again, so the second failure comes from the data folder, whose path
    // now names the plain file.
    syncPath = home + "/sync";
    dataPath = home + "/file";
    EXPECT_THROW(build(), int);
}

TEST_F(FSAppRunnerConstructionTest, AFileThatIsNoDatabaseStopsTheStartAndIsNamed)
{
    // Filled with a single letter, so the file exists and has a size but no content that a
    // database could start with.
    const std::string damaged(8192, 'x');
    temp.write("home/data/offline.db", damaged);
    std::vector<std::string> told;
    services.startFailure = [&told](const std::string& line) { told.push_back(line); };
    EXPECT_THROW(build(), int);
    EXPECT_EQ((std::vector<std::string>{"Error: Failed to open the database " + dataPath +
                                        "/offline.db: it is not a database or it is damaged; it was left as it is. "
                                        "To start afresh, move the data folder " +
                                        dataPath +
                                        " aside: the next start logs in again with the account in syncconconfig.xml"}),
              told);
    // The start must give up without repairing, emptying or replacing the file, so its bytes are
    // compared with what was written.
    EXPECT_EQ(damaged, temp.read("home/data/offline.db"));
}

TEST_F(FSAppRunnerConstructionTest, AQuickCheckFailureStopsTheStart)
{
    VariantRow row;
    row["dbquickcheck"] = VariantField(true);
    writeClientConfig(row);
    // This time the main database is the damaged one, and the quick check is switched on through
    // the client file.
    temp.write("home/data/syncclient.db", std::string(8192, 'x'));
    LogCapture log({""});
    EXPECT_THROW(build(), int);
    EXPECT_TRUE(log.contains("Failed opening DB: " + dataPath + "/syncclient.db"));
}

TEST_F(FSAppRunnerConstructionTest, AClientFileThatCannotBeParsedIsNeverWritten)
{
    // The closing tag after the maxthreads entry lacks its ">". The entry before the damage is
    // complete and says 9, yet the default 5 is expected below: a file that cannot be parsed
    // counts as a whole, not up to the error.
    const std::string damaged = "<variantrow><rowentry><name>maxthreads</name><type>int</type><value>9</value>"
                                "</rowentry <rowentry>\n";
    temp.write("home/syncclientconfig.xml", damaged);
    LogCapture log({"Sync"});
    build();
    // The defaults apply for this run; the file waits for the user's mend.
    EXPECT_EQ("5", setting("maxthreads"));
    EXPECT_EQ(damaged, temp.read("home/syncclientconfig.xml"));
    // The expected text stops before the column number, so the test does not depend on where
    // exactly the parser gives up.
    EXPECT_TRUE(log.contains(home + "/syncclientconfig.xml cannot be read (line 1, column "));

    // A writer refuses too, instead of writing its own keys over the user's.
    runner->allowRemoteMgmt(true);
    runner->saveBWData(10, 20, -1, -1, "", "", -1);
    EXPECT_EQ(damaged, temp.read("home/syncclientconfig.xml"));

    // A missing file is still created.
    Poco::File(home + "/syncclientconfig.xml").remove();
    // The same call that left the damaged file alone must write once the file is gone: missing and
    // unreadable are treated differently.
    runner->allowRemoteMgmt(true);
    Varmel::Sync::ClientConfig written;
    ASSERT_TRUE(written.read(home + "/syncclientconfig.xml"));
    EXPECT_TRUE(written.boolOr("allowcentralmgmt", false));
}

TEST_F(FSAppRunnerConstructionTest, ConstructionClearsStaleActivityAndPublishesRealtimeJobs)
{
    build();
    // A realtime job and an hourly one; after the next start just the first one's remote path may
    // be published as external.
    storeJob("/l/rt", "/ann/rt", 0, "realtime");
    storeJob("/l/h", "/ann/h", 0, "1h");
    using Varmel::Sync::FSActivity;
    // Two types that the next start must remove and one, the upload, that it must keep.
    for (FSActivity::Type type : {FSActivity::TypeSyncError, FSActivity::TypeUnsyncedWarning, FSActivity::TypeUpload})
    {
        Varmel::Sync::FSActivityPtr entry(new FSActivity(FSActivity::LevelNormal, type, "m", "/p", "f"));
        ASSERT_TRUE(runner->getSyncDB()->activityAdd(entry));
    }
    // The cleaning and publishing happen in construction, so the controller is destroyed and built
    // again over the same databases.
    runner.reset();

    build();
    std::vector<std::string> external;
    runner->getSyncDB()->getExternalPaths(external);
    EXPECT_EQ((std::vector<std::string>{"/ann/rt"}), external);
    std::vector<Varmel::Sync::FSActivityPtr> kept;
    runner->getSyncDB()->activityCollectionGet(kept, -3);
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(FSActivity::TypeUpload, kept.front()->type);
}

TEST_F(FSAppRunnerConstructionTest, TheLogNamesTheBuildsDayAndTheDefaultsInForce)
{
    build(false);
    runner.reset();
    const std::string log = temp.read("home/data/syncclient.log");

    // The day this program was built: the day its test binary was linked, or
    // the day before when the build ran over midnight.
    struct stat binary;
    ASSERT_EQ(0, ::stat("/proc/self/exe", &binary));
    // Formats the local day in the form the build date uses. %e pads a one-digit day with a space,
    // so the fifth gives two spaces, as in "Jan  5 2024".
    auto dayOf = [](time_t when) {
        char text[32];
        struct tm local;
        localtime_r(&when, &local);
        std::strftime(text, sizeof(text), "%b %e %Y", &local);
        return std::string(text);
    };
    const std::string built = Varmel::Sync::BUILD_DATE;
    // Goes back 24 * 3600 seconds, one day, for a build whose date was set before midnight and
    // whose binary was linked after it.
    EXPECT_TRUE(built == dayOf(binary.st_mtime) || built == dayOf(binary.st_mtime - 24 * 3600)) << built;
    EXPECT_NE(std::string::npos, log.find("Built on : " + built + "\n")) << log;

    // Keys left out run with the engine's defaults, and the log says them.
    EXPECT_NE(std::string::npos, log.find("SyncFrequency: 120 (default)\n")) << log;
    EXPECT_NE(std::string::npos, log.find("Total time without scan: 36000 (default)\n")) << log;
}

// The block of settings in the log tells the values taken from the file from
// those that run on their default, for every setting it lists.
TEST_F(FSAppRunnerConstructionTest, TheSettingsBlockMarksEverySettingThatRunsOnItsDefault)
{
    const std::string logFile = "home/data/syncclient.log";
    // Returns the lines between the first two markers in the log. The second search starts at
    // begin + 1 so that it does not find the first marker again, and the cut goes back to the line
    // break before it.
    auto block = [&] {
        const std::string log = temp.read(logFile);
        const std::string marker = " === SETTINGS === \n";
        const std::size_t begin = log.find(marker);
        // The closing marker's own line is left out with its time stamp.
        const std::size_t end = log.rfind('\n', log.find(marker, begin + 1));
        // An EXPECT and not an ASSERT, because ASSERT returns without a value and this lambda has
        // to return its lines.
        EXPECT_NE(std::string::npos, end) << log;
        std::vector<std::string> lines;
        std::istringstream in(log.substr(begin + marker.size(), end - begin - marker.size()));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    };
    build(false);
    runner.reset();
    std::vector<std::string> lines = block();
    // Guards the loop below, which would pass without checking anything if the block were empty.
    EXPECT_GT(lines.size(), 30u);
    for (const std::string& line : lines)
    {
        // The folders are the caller's, not settings of the file.
        if (line.find("SyncPath: ") != std::string::npos || line.find("SyncDataPath: ") != std::string::npos)
            continue;
        // " (default)" is 10 characters long, so the last 10 are compared. A shorter line is taken
        // whole, which keeps the start position from going below zero, and then fails the
        // comparison.
        EXPECT_EQ(" (default)", line.substr(line.size() < 10 ? 0 : line.size() - 10)) << line;
    }

    // checkcrc and skipnewfolders hold the same values as their defaults, so the mark has to
    // follow where a value came from and not what it is.
    VariantRow row;
    row["maxthreads"] = VariantField(8);
    row["skipregex"] = VariantField(std::string("x"));
    row["language"] = VariantField(std::string("french"));
    row["httpproxyhost"] = VariantField(std::string("proxy.local"));
    row["syncfrequency"] = VariantField(300);
    row["checkcrc"] = VariantField(std::string("0"));
    row["skipnewfolders"] = VariantField(true);
    writeClientConfig(row);
    // The block is looked up from the start of the log, so the first run's log must go or its
    // block would be read again.
    Poco::File(temp / logFile).remove();
    build(false);
    runner.reset();
    lines = block();
    // Compares the end of the line, so "Max Threads: 8" does not match a line that goes on with "
    // (default)". The front, with its time stamp, is left out.
    auto has = [&lines](const std::string& tail) {
        for (const std::string& line : lines)
            if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        return false;
    };
    // Taken from the file, even where it holds the default's value.
    for (const char* taken : {"Max Threads: 8", "Skip Regex: x", "Language: french", "ProxyHost: proxy.local",
                              "SyncFrequency: 300", "Check CRC: 0", "Skip NewFolders : 1"})
        EXPECT_TRUE(has(taken)) << taken;
    for (const char* left : {"ProxyPort: none (default)", "Check Mod Time: 0 (default)", "Delete Approval Percent: 10 "
                                                                                          "(default)"})
        EXPECT_TRUE(has(left)) << left;
}

TEST_F(FSAppRunnerConstructionTest, AKeyTheProgramDoesNotReadIsNamedAtTheStart)
{
    VariantRow row;
    // Misspelled on purpose, one letter short of syncfrequency, so that the notice has a near
    // match to suggest.
    row["syncfrequncy"] = VariantField(300);
    row["limitfolders"] = VariantField(std::string("/ann/Docs"));
    row["maxthreads"] = VariantField(8);
    writeClientConfig(row);
    LogCapture log({"Sync"});
    std::vector<std::string> told;
    services.userNotice = [&told](const std::string& line) { told.push_back(line); };
    build();
    EXPECT_EQ((std::vector<std::string>{
                  "Warning: syncclientconfig.xml: \"limitfolders\" is ignored here: it is a setting of "
                  "syncconconfig.xml beside the program",
                  "Warning: syncclientconfig.xml: \"syncfrequncy\" is not a setting of this program and is ignored; "
                  "did you mean \"syncfrequency\"?"}),
              told);
    EXPECT_EQ(2, log.count("syncclientconfig.xml: \""));
    // The suggestion is not acted on: the value 300 under the wrong key must not reach the real
    // setting, while the valid maxthreads beside it still applies.
    EXPECT_EQ("<absent>", setting("syncfrequency"));
    EXPECT_EQ("8", setting("maxthreads"));
}

TEST_F(FSAppRunnerConstructionTest, PushedPathsExpandTheHomeTheUserAndTheUserId)
{
    using Varmel::Sync::FSAppRunner;
    LogCapture log({""});
    EXPECT_EQ("/srv/u-7/Docs", FSAppRunner::expandPath("/srv/${USERID}/Docs", "u-7"));
    // The last placeholder has no closing brace, so it stays as it stands while the two complete
    // ones before it are replaced.
    EXPECT_EQ(home + "/u-7/${USERID", FSAppRunner::expandPath("${HOME}/${USERID}/${USERID", "u-7"));
    // Sets USER for this test, so that the expected path does not depend on who runs it.
    ScopedEnv user("USER", "ann-os");
    EXPECT_EQ("/home/ann-os/x", FSAppRunner::expandPath("/home/${USER}/x", "u-7"));
    // Three calls have given three lines, although the second one replaced two placeholders: a
    // path is logged once, not once for each replacement.
    EXPECT_EQ(3, log.count("Expanding Path : "));
    // Nothing to expand: the path as it is, and no line.
    EXPECT_EQ("/srv/plain/${userid}", FSAppRunner::expandPath("/srv/plain/${userid}", "u-7"));
    EXPECT_EQ(3, log.count("Expanding Path : "));
}

} // namespace
} // namespace FerryTest
