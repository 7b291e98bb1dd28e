#include "app/ConsoleProgram.h"

#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <Poco/Exception.h>
#include <Poco/Thread.h>

#include "app/AppVersion.h"
#include "app/ConsoleEvents.h"
#include "app/ClientConfig.h"
#include "app/ConsoleFolders.h"
#include "app/Custom.h"
#include "app/FSAppRunner.h"
#include "app/LocalPathChecks.h"
#include "app/ServerChecks.h"
#include "app/SyncDirSetup.h"
#include "connector/QSConnector.h"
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

// The end of a run: the line already printed, the exit code to give.
struct Stop
{
    int code;
};

class Console
{
public:
    explicit Console(ConsoleEnvironment& env)
        : m_env(env), m_out(env.out ? *env.out : std::cout), m_eventLines(m_out, m_outLock)
    {
    }
    ~Console() { setUiEventSink(nullptr); }

    int run()
    {
        say(std::string("Ferry Link Client v") + BUILD_VERSION);
        try
        {
            prepare();
            m_controller.reset(new FSAppRunner(m_resourcePath, m_dataPath, m_syncPath, m_logLevel, false,
                                               m_env.services));
            const int code = runWithController();
            m_controller.reset();
            return code;
        }
        catch (const Stop& stop)
        {
            m_controller.reset();
            return stop.code;
        }
        catch (int code)
        {
            m_controller.reset();
            if (code == 42)
                say("Error: Failed to start, see the log file " + m_dataPath + "/syncclient.log");
            else
                say("Error: Failed to start (" + std::to_string(code) + ")");
            return 1;
        }
        catch (const Poco::Exception& e)
        {
            m_controller.reset();
            say("Error: " + e.displayText());
            return 1;
        }
        catch (const std::exception& e)
        {
            m_controller.reset();
            say(std::string("Error: ") + e.what());
            return 1;
        }
        catch (...)
        {
            m_controller.reset();
            say("Error: Unexpected failure, exiting");
            return 1;
        }
    }

private:
    void say(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_outLock);
        m_out << line << std::endl;
    }

    [[noreturn]] void fail(const std::string& line)
    {
        say(line);
        throw Stop{1};
    }

    [[noreturn]] void badKey(const std::string& key)
    {
        fail(std::string("Error: Missing or invalid entry in ") + CONSOLE_FILE + " : " + key);
    }

    // Steps before the controller: folders, both files, TLS, the data folder.
    void prepare()
    {
        m_resourcePath = Util::setWorkingDirectoryToExePath();
        Custom::assignProductNames();

        if (!m_console.read(m_resourcePath + "/" + CONSOLE_FILE))
            fail("Error: Failed to read syncconconfig.xml ");

        const ConsoleSettings settings =
            readConsoleSettings(FSAppRunner::getConfigFilePath(), Util::getUserHomePath());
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
    }

    int runWithController()
    {
        FSAppRunner& controller = *m_controller;
        RecordList settings = controller.getSettings();
        Record& account = *settings.front();
        if (account[Quellstor::URL_KEY].empty() || account[Quellstor::PROFILE_KEY].empty() ||
            account[Quellstor::PASSWORD_KEY].empty())
            firstLogin(settings);

        controller.updateServerStatus(true);

        std::string limitFolders;
        if (m_console.has("limitfolders") && !m_console.getString("limitfolders", limitFolders))
            badKey("limitfolders");
        applySelectiveSync(*controller.getSyncDB(), selectiveSyncPaths(limitFolders, m_out));

        reconcileOfflineFolders(*controller.getOfflineDB(), wantedOfflineFolders(), m_out);

        // The workers' requests that only a user could answer become lines.
        setUiEventSink(&m_eventLines);
        controller.openStartGate();
        controller.startup(true);
        say("Starting Sync...");
        for (;;)
        {
            if (m_env.keepRunning && !m_env.keepRunning(controller))
                return 0;
            Poco::Thread::sleep(IDLE_STEP_MS);
        }
    }

    // The console file's text under key; a missing, mistyped or empty one ends the program.
    std::string required(const std::string& key)
    {
        std::string value;
        if (!m_console.getString(key, value) || value.empty())
            badKey(key);
        return value;
    }

    void firstLogin(RecordList& settings)
    {
        Record& account = *settings.front();
        const std::string url = required("url");
        std::string profile = required("account");
        const std::string password = required("password");
        for (char& c : profile)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        account[Quellstor::URL_KEY] = url;
        account[Quellstor::PROFILE_KEY] = profile;
        account[Quellstor::PASSWORD_KEY] = password;
        account["disablesync"] = "0";

        const std::string product = Custom::gProductName;
        std::unique_ptr<Quellstor::QSConnector> connector(
            new Quellstor::QSConnector(RecordList(settings), true, "Zezez Ezeruzada", {}));
        if (!connector->Authenticate(true, false))
            fail("Failed to connect to " + product + " Server. " + connector->getLastError());

        RecordList status;
        if (!connector->getServerStatus(status, true) || status.empty() || !status.front())
            fail("Error: Failed to get server status ");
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
        m_controller->setSettings(settings);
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
                fail("ERROR: BAD Number of Params with Offline Folder Entry");
            wanted.push_back(job);
        }
        return wanted;
    }

    ConsoleEnvironment& m_env;
    std::ostream& m_out;
    std::mutex m_outLock;
    ConsoleEventLines m_eventLines;
    ClientConfig m_console;
    std::string m_resourcePath;
    std::string m_dataPath;
    std::string m_syncPath;
    std::string m_logLevel;
    std::unique_ptr<FSAppRunner> m_controller;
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
    if (!client.read(configFile) || !client.has("syncclientlocation"))
    {
        client.row()["syncclientlocation"] = defaultLocation;
        client.write(configFile);
    }
    if (!client.has("syncfolderlocation"))
    {
        client.row()["syncfolderlocation"] = defaultLocation;
        client.write(configFile);
    }
    const std::string dataLocation = client.stringOr("syncclientlocation", "DEFAULT");
    if (!dataLocation.empty() && dataLocation != "DEFAULT")
        settings.dataPath = dataLocation;
    const std::string syncLocation = client.stringOr("syncfolderlocation", "DEFAULT");
    if (!syncLocation.empty() && syncLocation != "DEFAULT")
        settings.syncPath = syncLocation;
    client.getString("loglevel", settings.logLevel);
    client.getString("ssllevel", settings.tlsLevel);
    std::string passphrase;
    if (client.getString(Quellstor::SSL_KEY_PASSPHRASE_KEY, passphrase) && !passphrase.empty())
        settings.keyPassphrase = passphrase;
    return settings;
}

int runConsole(ConsoleEnvironment& env)
{
    Console console(env);
    return console.run();
}

} // namespace Sync
} // namespace Varmel
