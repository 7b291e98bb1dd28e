#include "app/ConsoleProgram.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/String.h>
#include <Poco/Thread.h>

#include "app/AppVersion.h"
#include "app/ConsoleEvents.h"
#include "app/ClientConfig.h"
#include "app/ConsoleFolders.h"
#include "app/Custom.h"
#include "app/DataFolderLock.h"
#include "app/FSAppRunner.h"
#include "app/LocalPathChecks.h"
#include "app/LoggingSetup.h"
#include "app/ServerChecks.h"
#include "app/SettingsKeys.h"
#include "app/SyncDirSetup.h"
#include "connector/QSConnector.h"
#include "connector/RequestAbort.h"
#include "core/Defaults.h"
#include "core/QuellstorDefs.h"
#include "core/Util.h"
#include "offline/FOOfflineDB.h"
#include "store/FSSyncDB.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

const char* const CONSOLE_FILE = "syncconconfig.xml";
const long IDLE_STEP_MS = 200;
// How often the stop is looked for, and, once it runs, how often requests
// that connected meanwhile are cut again.
const auto WATCH_STEP = std::chrono::milliseconds(50);

// The end of a run: the line already printed, the exit code to give.
struct Stop
{
    int code;
};

bool hasScheme(const std::string& url)
{
    return url.find("://") != std::string::npos;
}

// What the way to a new login keeps: a start on a new data folder finds the
// sync folder's files and compares them with the server's. A file as this
// program downloaded it is known by its size and the exact time it was
// given; any other, one sent from here too, is fetched.
const char* const KEPT_FILES = " (the files in the sync folder stay; its first sync compares each file that this "
                               "program downloaded and that is unchanged since by the server's checksum, without a "
                               "download where the checksum tells, and downloads the other files the server also has "
                               "to compare them: one with the same content stays as it is, an edited one keeps the "
                               "edit and gets the server's version beside it as a conflict copy).";

bool isCertificateFailure(const std::string& text)
{
    return text.find("certificate verify failed") != std::string::npos ||
           text.find("certificate refused") != std::string::npos;
}

// A failure of the TLS handshake itself (not of a certificate, which is told
// apart first): the server at an "https://" address closed on the client's
// hello, answered it with what is no TLS, or said nothing.
bool isTlsFailure(const std::string& url, const std::string& text)
{
    return Poco::icompare(url.substr(0, 8), "https://") == 0 &&
           (text.compare(0, 4, "SSL ") == 0 || text == "Timeout" || text.compare(0, 9, "Timeout: ") == 0);
}

class Console
{
public:
    explicit Console(ConsoleEnvironment& env)
        : m_env(env), m_out(env.out ? *env.out : std::cout), m_eventLines(m_out, m_outMutex)
    {
    }
    ~Console() { setUiEventSink(nullptr); }

    int run()
    {
        say(std::string("Ferry Link Client v") + BUILD_VERSION);
        Quellstor::RequestAbort::clear();
        if (m_env.stopRequested)
            m_watcher = std::thread([this] { watch(); });
        int code = 1;
        try
        {
            prepare();
            buildController();
            code = runWithController();
        }
        catch (const Stop& stop)
        {
            code = stop.code;
        }
        catch (int number)
        {
            if (!m_startFailure.empty())
                report(m_startFailure);
            else if (number == 42)
                report("Error: Failed to start, see the log file " + m_dataPath + "/syncclient.log");
            else
                report("Error: Failed to start (" + std::to_string(number) + ")");
        }
        catch (const Poco::Exception& e)
        {
            report("Error: " + e.displayText());
        }
        catch (const std::exception& e)
        {
            report(std::string("Error: ") + e.what());
        }
        catch (...)
        {
            report("Error: Unexpected failure, exiting");
        }
        finish();
        // A stop asked for is an orderly end, whatever it cut short.
        return m_stopping ? 0 : code;
    }

private:
    void say(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_outMutex);
        writeConsoleLine(m_out, line);
    }

    // A failure line, unless a stop cut the step short.
    void report(const std::string& line)
    {
        if (!m_stopping)
            say(line);
    }

    [[noreturn]] void fail(const std::string& line, const std::string& cause = std::string())
    {
        checkStop();
        say(line);
        if (!cause.empty())
            say(cause);
        throw Stop{1};
    }

    [[noreturn]] void badKey(const std::string& key)
    {
        fail(std::string("Error: Missing or invalid entry in ") + CONSOLE_FILE + " : " + key);
    }

    // A stop ends the start between two steps; what a cut request reported
    // is not a failure to tell.
    void checkStop()
    {
        if (m_stopping)
            throw Stop{0};
    }

    void watch()
    {
        std::unique_lock<std::mutex> lock(m_watchMutex);
        while (!m_finished)
        {
            if (!m_stopping && m_env.stopRequested())
            {
                m_stopping = true;
                say("Stopping Sync...");
            }
            if (m_stopping)
                Quellstor::RequestAbort::abortAll();
            m_watchWake.wait_for(lock, WATCH_STEP);
        }
    }

    // The controller goes first (it closes the databases and the log), then
    // the lock, then the folders a start that stored nothing had made.
    void finish()
    {
        m_controller.reset();
        if (m_lock)
            m_lock->release();
        if (!m_accountStored)
            removeCreatedFolders();
        {
            std::lock_guard<std::mutex> lock(m_watchMutex);
            m_finished = true;
        }
        m_watchWake.notify_all();
        if (m_watcher.joinable())
            m_watcher.join();
    }

    void removeCreatedFolders()
    {
        try
        {
            // Everything below a data folder this start made is its own.
            if (!m_createdData.empty() && Poco::File(m_createdData).exists())
                Poco::File(m_createdData).remove(true);
            // The sync folder only while nothing was put into it.
            if (!m_createdSync.empty())
                removeEmptyFolders(m_syncPath, m_createdSync);
            if (!m_createdSettings.empty() && Poco::File(m_createdSettings).exists())
                Poco::File(m_createdSettings).remove();
        }
        catch (const Poco::Exception& e)
        {
            say("Error: Failed to remove the folders of this start: " + e.displayText());
        }
    }

    // Steps before the controller: folders, both files, TLS, the data folder.
    void prepare()
    {
        m_resourcePath = Util::setWorkingDirectoryToExePath();
        Custom::assignProductNames();

        if (!m_console.read(consoleFile()))
            fail("Error: Failed to read syncconconfig.xml ",
                 "It is read from the program's own folder: " + consoleFile() + " (" +
                     (m_console.unreadable().empty() ? std::string("there is no such file") : m_console.unreadable()) +
                     ")");
        for (const std::string& line : consoleFileWarnings(m_console))
            say("Warning: " + line);

        const std::string clientFile = FSAppRunner::getConfigFilePath();
        if (!Poco::File(clientFile).exists())
            m_createdSettings = clientFile;
        const ConsoleSettings settings = readConsoleSettings(clientFile, Util::getUserHomePath());
        if (!settings.unreadable.empty())
            fail("Error: Failed to read " + clientFile + ": " + settings.unreadable +
                 "; it was left as it is, mend or remove it");
        for (const std::string& line : settings.unusable)
            say("Warning: " + line);
        m_dataPath = settings.dataPath;
        m_syncPath = settings.syncPath;
        m_logLevel = settings.logLevel;

        try
        {
            Quellstor::QSConnector::initSSL(settings.tlsLevel, "VERIFY_STRICT", settings.keyPassphrase);
        }
        catch (const Poco::Exception& e)
        {
            // A certificate file beside the program that cannot be read, or
            // whose key the configured pass phrase does not open.
            fail("Error: Failed to set up TLS: " + e.displayText());
        }

        m_createdData = firstMissingFolder(m_dataPath);
        bool created = false;
        try
        {
            created = createPrivateDirectories(m_dataPath);
        }
        catch (...)
        {
            created = false;
        }
        if (!created)
            fail("Error: Failed to create data directory.. Exiting Application " + m_dataPath);

        m_lock.reset(new DataFolderLock(m_dataPath));
        if (m_lock->busy())
            fail("Error: Another Ferry Link Client is already running with the data folder " + m_dataPath);
        if (!m_lock->held())
            fail("Error: Failed to lock the data folder: " + m_lock->failure());
        checkStop();
    }

    void buildController()
    {
        m_createdSync = firstMissingFolder(m_syncPath);
        AppServices services = m_env.services;
        services.startFailure = [this](const std::string& line) { m_startFailure = line; };
        if (!services.userNotice)
            services.userNotice = [this](const std::string& line) { say(line); };
        m_controller.reset(new FSAppRunner(m_resourcePath, m_dataPath, m_syncPath, m_logLevel, false, services));
    }

    int runWithController()
    {
        FSAppRunner& controller = *m_controller;
        RecordList settings = controller.getSettings();
        Record& account = *settings.front();
        if (account[Quellstor::URL_KEY].empty() || account[Quellstor::PROFILE_KEY].empty() ||
            account[Quellstor::PASSWORD_KEY].empty())
            firstLogin(settings);
        else
            noteStoredAccount(account);
        m_accountStored = true;
        m_eventLines.setLoginAdvice("To log in with a new password: stop the program, move its data folder " +
                                    m_dataPath + " aside, put the password into " + consoleFile() +
                                    " and start it again" + KEPT_FILES);
        checkStop();

        controller.updateServerStatus(true);
        checkStop();

        std::string limitFolders;
        if (m_console.has("limitfolders") && !m_console.getString("limitfolders", limitFolders))
            badKey("limitfolders");
        applySelectiveSync(*controller.getSyncDB(), selectiveSyncPaths(limitFolders, m_out));

        reconcileOfflineFolders(*controller.getOfflineDB(), wantedOfflineFolders(), m_out);
        checkStop();

        // The workers' requests that only a user could answer become lines.
        setUiEventSink(&m_eventLines);
        controller.openStartGate();
        controller.startup(true);
        checkStop();
        say("Starting Sync...");
        if (!m_env.stopRequested)
            for (;;)
                Poco::Thread::sleep(IDLE_STEP_MS);
        while (!m_stopping)
            Poco::Thread::sleep(IDLE_STEP_MS);
        return 0;
    }

    std::string consoleFile() const { return m_resourcePath + "/" + CONSOLE_FILE; }

    // The console file's account keys are read at a first start only; one
    // that has changed since is named, with the way to have it taken.
    void noteStoredAccount(Record& stored)
    {
        std::vector<std::string> changed;
        std::string value;
        // No request uses a user part of the address, and none is stored.
        if (m_console.getString("url", value) && !value.empty() &&
            Util::addressWithoutUser(value) != Util::addressWithoutUser(stored[Quellstor::URL_KEY]))
            changed.push_back("url");
        // An account given as an e-mail address is stored as the profile the
        // server named, which the file cannot be compared with.
        if (m_console.getString("account", value) && !value.empty() && value.find('@') == std::string::npos &&
            Poco::toLower(value) != stored[Quellstor::PROFILE_KEY])
            changed.push_back("account");
        const bool otherAccount = !changed.empty();
        if (m_console.getString("password", value) && !value.empty() && value != stored[Quellstor::PASSWORD_KEY])
            changed.push_back("password");
        if (changed.empty())
            return;
        std::string keys = changed.front();
        for (std::size_t i = 1; i < changed.size(); ++i)
            keys += (i + 1 == changed.size() ? " and " : ", ") + changed[i];
        std::string line = std::string("Warning: ") + CONSOLE_FILE + ": its " + keys +
                           (changed.size() == 1 ? " differs" : " differ") +
                           " from the account stored at the first start, which stays in use: \"" +
                           stored[Quellstor::PROFILE_KEY] + "\" at " + Util::addressWithoutUser(stored[Quellstor::URL_KEY]) +
                           ". To log in with the file's values: stop the program, move its data folder " + m_dataPath +
                           " aside";
        if (otherAccount)
            line += " and the sync folder " + m_syncPath +
                    " too (or point syncfolderlocation in syncclientconfig.xml at a new folder), so that the other "
                    "account does not receive its files, and start it again.";
        else
            line += " and start it again" + std::string(KEPT_FILES);
        say(line);
        Poco::Logger::root().warning(line);
    }

    // The console file's text under key; a missing, mistyped or empty one ends the program.
    std::string required(const std::string& key)
    {
        std::string value;
        if (!m_console.getString(key, value) || value.empty())
            badKey(key);
        return value;
    }

    // Says why a login failed where the connector's own text does not.
    std::string loginCause(Quellstor::QSConnector& connector, const std::string& url, const std::string& lastFailure)
    {
        // A password written into the address stays out of every line.
        const std::string shown = Util::addressWithoutUser(url);
        if (!hasScheme(url))
            return "The url \"" + shown + "\" in syncconconfig.xml has no scheme; write it as https://" + shown +
                   " (a server with TLS) or http://" + shown + " (a plain one)";
        if (isCertificateFailure(lastFailure))
            return "The server's certificate is not one this machine trusts. If the server's own authority "
                   "signed it, put that authority's certificate (PEM) at " +
                   m_resourcePath + "/" + Defs::Defaults::CLIENTCA + ", beside the program, and start again";
        if (isTlsFailure(url, lastFailure))
            return "No TLS handshake with the server at " + shown +
                   "; if it serves plain HTTP, write the url in syncconconfig.xml as http://" +
                   shown.substr(std::string("https://").size());
        if (!lastFailure.empty())
            return std::string();
        if (connector.is2FARequired())
            return "The account asks for a second factor (two-step verification), which this program cannot give";
        if (connector.isDevAuthCodeRequired() || connector.isDevAuthInvalidCode() ||
            connector.isDevAuthSessionTimeout())
            return "The server asks for a device authorisation code, which this program cannot give";
        if (connector.isAdminApprovalRequired())
            return "The server waits for an administrator to approve this device";
        if (connector.isBadLogin())
            return "The server refused the account or the password";
        return "No answer from the server at " + shown;
    }

    void firstLogin(RecordList& settings)
    {
        Record& account = *settings.front();
        const std::string url = required("url");
        const std::string addressProblem = serverAddressProblem(url);
        if (!addressProblem.empty())
            fail(std::string("Error: the server address in ") + CONSOLE_FILE + " cannot be read: " + addressProblem);
        // The account name is stored with A to Z in lower case.
        std::string profile = Poco::toLower(required("account"));
        const std::string password = required("password");
        account[Quellstor::URL_KEY] = url;
        account[Quellstor::PROFILE_KEY] = profile;
        account[Quellstor::PASSWORD_KEY] = password;
        account["disablesync"] = "0";

        const std::string product = Custom::gProductName;
        std::unique_ptr<Quellstor::QSConnector> connector(
            new Quellstor::QSConnector(RecordList(settings), true, "Zezez Ezeruzada", {}));
        if (!connector->Authenticate(true, false))
        {
            const std::string text = connector->getLastError();
            // The server answered and would not let the account in: the
            // connection itself worked.
            const bool answered = connector->isBadLogin() || connector->is2FARequired() ||
                                  connector->isDevAuthCodeRequired() || connector->isDevAuthInvalidCode() ||
                                  connector->isDevAuthSessionTimeout() || connector->isAdminApprovalRequired();
            fail((answered ? "Failed to log in to " : "Failed to connect to ") + product + " Server. " + text,
                 loginCause(*connector, url, text));
        }

        RecordList status;
        if (!connector->getServerStatus(status, true) || status.empty() || !status.front())
        {
            const std::string text = connector->getLastError();
            fail("Error: Failed to get server status ", text.empty() ? text : "The server answered: " + text);
        }
        Record& first = *status.front();
        if (first["OS"] != "VARMEL_CLOUD")
            fail("Failed to connect to " + product + " Server. Not a valid Cloud Server.");
        account["os"] = first["OS"];

        if (profile.find('@') != std::string::npos)
        {
            if (first["currentprofile"].empty())
                fail("Error: Invalid Username Specified, Login with your email address failed! ");
            account[Quellstor::PROFILE_KEY] = first["currentprofile"];
        }
        if (!checkForSyncPlugin(*connector, settings))
            fail("Failed to connect to " + product + " Server. Verify that the sync app is installed on the server");

        if (first.count(Quellstor::RMC_LEVEL_KEY))
        {
            account[Quellstor::DISABLE_MYFILES_KEY] = "0";
            if (first.count(Quellstor::DISABLE_MYFILES_KEY))
                account[Quellstor::DISABLE_MYFILES_KEY] = first[Quellstor::DISABLE_MYFILES_KEY];
            account[Quellstor::NETWORKFOLDER_NAME_KEY] = "Network Folders";
            const std::string& networkFolder = first[Quellstor::NETWORKFOLDER_NAME_KEY];
            if (!networkFolder.empty() && acceptedFolderName(Quellstor::NETWORKFOLDER_NAME_KEY, networkFolder))
                account[Quellstor::NETWORKFOLDER_NAME_KEY] = networkFolder;
        }
        checkStop();
        m_controller->setSettings(settings);
        m_accountStored = true;
        say("Sync Setup Complete...");
    }

    // Every entry parses before anything is stored.
    std::vector<FOOfflineJobData> wantedOfflineFolders()
    {
        std::vector<FOOfflineJobData> wanted;
        if (!m_console.has("offline_folder_count"))
            return wanted;
        int count = 0;
        if (!m_console.getInt("offline_folder_count", count))
            badKey("offline_folder_count");
        for (int i = 1; i <= count; ++i)
        {
            const std::string key = "offline_folder_" + std::to_string(i);
            if (!m_console.has(key))
                fail("ERROR: Missing Offline Folder Entry : " + key);
            std::string entry;
            if (!m_console.getString(key, entry))
                badKey(key);
            FOOfflineJobData job;
            if (!parseOfflineFolderEntry(entry, job))
                fail("ERROR: BAD Number of Params with Offline Folder Entry",
                     key + " has " + std::to_string(Util::splitKeepingEmpty(entry, '|').size()) +
                         " fields separated by \"|\"; it needs 6: local folder|server folder|sync type|schedule|"
                         "recurse|delete on server");
            const std::string unknownSchedule = settleOfflineSchedule(key, job);
            if (!unknownSchedule.empty())
            {
                say("Warning: " + unknownSchedule);
                Poco::Logger::root().warning(unknownSchedule);
            }
            wanted.push_back(job);
        }
        return wanted;
    }

    ConsoleEnvironment& m_env;
    std::ostream& m_out;
    std::mutex m_outMutex;
    ConsoleEventLines m_eventLines;
    ClientConfig m_console;
    std::string m_resourcePath;
    std::string m_dataPath;
    std::string m_syncPath;
    std::string m_logLevel;
    // The outermost folders this start made for the data and the sync
    // folder (empty: they were there), removed with the settings file it
    // wrote first when it ends before it stored an account.
    std::string m_createdData;
    std::string m_createdSync;
    // "syncclientconfig.xml" when this start wrote it first.
    std::string m_createdSettings;
    bool m_accountStored = false;
    std::string m_startFailure;
    std::unique_ptr<DataFolderLock> m_lock;
    std::unique_ptr<FSAppRunner> m_controller;

    std::atomic<bool> m_stopping{false};
    std::thread m_watcher;
    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    bool m_finished = false;
};

} // namespace

ConsoleSettings readConsoleSettings(const std::string& configFile, const std::string& home)
{
    ConsoleSettings settings;
    settings.dataPath = home + "/" + Custom::gStoreData + "/client";
    settings.syncPath = home + "/" + Custom::gUserData;
    settings.logLevel = "trace";
    settings.tlsLevel = "CLIENT_USE";
    settings.keyPassphrase = Quellstor::DEFAULT_SSL_KEY_PASSPHRASE;

    ClientConfig client;
    const Data::VariantField defaultLocation(std::string("DEFAULT"));
    if (!client.read(configFile) && !client.unreadable().empty())
    {
        // The user's settings are in there; writing the defaults over them
        // would move both folders and start a second full download.
        settings.unreadable = client.unreadable();
        return settings;
    }
    if (!client.has("syncclientlocation"))
    {
        client.row()["syncclientlocation"] = defaultLocation;
        client.write(configFile);
    }
    if (!client.has("syncfolderlocation"))
    {
        client.row()["syncfolderlocation"] = defaultLocation;
        client.write(configFile);
    }
    // "DEFAULT", which a first start writes, names the built-in folder too.
    std::string location = settings.dataPath;
    if (client.getString("syncclientlocation", location) && location != "DEFAULT")
        settings.dataPath = location;
    location = settings.syncPath;
    if (client.getString("syncfolderlocation", location) && location != "DEFAULT")
        settings.syncPath = location;
    // Any other log level word logs everything, and the connector takes any
    // other TLS level for TLSV1_CLIENT_USE: neither is what the user meant.
    client.getWord("loglevel", logLevelWords(), settings.logLevel);
    client.getWord("ssllevel",
                   {"CLIENT_USE", "TLSV1_CLIENT_USE", "TLSV1_1_CLIENT_USE", "TLSV1_2_CLIENT_USE", "TLSV1_3_CLIENT_USE"},
                   settings.tlsLevel);
    std::string passphrase;
    if (client.getString(Quellstor::SSL_KEY_PASSPHRASE_KEY, passphrase, ClientConfig::BUILT_IN) && !passphrase.empty())
        settings.keyPassphrase = passphrase;
    settings.unusable = client.unusable();
    return settings;
}

int answerArguments(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    if (arguments.empty())
        return -1;
    if (arguments.size() == 1 && arguments.front() == "--version")
    {
        out << "Ferry Link Client v" << BUILD_VERSION << std::endl;
        return 0;
    }
    if (arguments.size() == 1 && arguments.front() == "--help")
    {
        Custom::assignProductNames();
        std::string folder = Util::getCurrentExePath();
        if (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        const std::string home = Util::getUserHomePath();
        out << "Usage: ferrylink [--help | --version]\n"
               "Keeps a local sync folder in step with a file server until SIGINT (Ctrl-C), SIGTERM or SIGHUP "
               "(its terminal closing) stops it.\n"
               "It takes no other arguments and reads two files:\n"
               "  "
            << folder << "/" << CONSOLE_FILE
            << "  (beside the program): url, account, password, limitfolders, offline folders\n"
               "  "
            << home << "/syncclientconfig.xml  (the home folder, written at the first start): folders, log level, "
               "proxy, tuning\n"
               "Its data and its log syncclient.log are in "
            << home << "/" << Custom::gStoreData << "/client unless syncclientlocation names another folder.\n"
               "Both files' keys are described in README.md of the program's source tree."
            << std::endl;
        return 0;
    }
    // Name the argument that is wrong: "--help extra" is refused for "extra".
    for (const std::string& argument : arguments)
    {
        if (argument != "--help" && argument != "--version")
        {
            err << "ferrylink: unknown argument \"" << argument
                << "\"; it takes none besides --help and --version (see ferrylink --help)" << std::endl;
            return 2;
        }
    }
    err << "ferrylink: --help and --version are given alone, one at a time (see ferrylink --help)" << std::endl;
    return 2;
}

int runConsole(ConsoleEnvironment& env)
{
    Console console(env);
    return console.run();
}

} // namespace Sync
} // namespace Varmel
