#pragma once
// Web edit against the loopback test server: an account "ann" with a document,
// a fake controller logged in to it, the web-edit folder, a clock whose now a
// test sets (its waits are real but 500 times shorter), a recording opener and
// a web-edit worker that a test drives pass by pass or lets run.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/Checksum.h>
#include <Poco/File.h>
#include <Poco/Timespan.h>
#include "connector/QSConnector.h"
#include "core/VariantRow.h"
#include "localweb/EditRecord.h"
#include "localweb/FSWebEditWorker.h"
#include "localweb/CoreWebEdit.h"
#include "localweb/FSWebServerWorker.h"
#include "localweb/FakeController.h"
#include "localweb/LocalWebFixture.h"
#include "localweb/WebEditLaunch.h"
#include "scan/ScanFileSystem.h"
#include "server/TestServer.h"
#include "support/LogCapture.h"
#include "worker/UiEventRecorder.h"
#include "worker/WorkerClock.h"

namespace FerryTest {

class WebEditClock : public Varmel::Sync::WorkerClock
{
public:
    static const long SCALE = 500;

    Poco::Timestamp now() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    Poco::Notification* waitForNotification(Poco::NotificationQueue& queue, long milliseconds) override
    {
        ++m_waits;
        return queue.waitDequeueNotification(std::max(1L, milliseconds / SCALE));
    }
    bool waitForEvent(Poco::Event& event, long milliseconds) override
    {
        return event.tryWait(std::max(1L, milliseconds / SCALE));
    }

    void set(const Poco::Timestamp& time)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now = time;
    }
    // The waits for a notice so far.
    int waits() const { return m_waits; }

private:
    std::mutex m_mutex;
    Poco::Timestamp m_now;
    std::atomic<int> m_waits{0};
};

// Polls for up to ten seconds.
inline bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 1000; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

inline std::string crcOf(const std::string& content)
{
    Poco::Checksum sum(Poco::Checksum::TYPE_CRC32);
    sum.update(content);
    return std::to_string(sum.checksum());
}

class WebEditFixture : public ::testing::Test
{
protected:
    static constexpr const char* USER = "ann";
    static constexpr const char* PASSWORD = "secret 1";

    WebEditFixture() : log({"Sync", "root", "FSMonitorWebEdit"})
    {
        server.addAccount(USER, PASSWORD);
        server.putFile(USER, "/ann/Docs/report.docx", "hello");
        controller.setSetting("url", server.url());
        controller.setSetting("profile", USER);
        controller.setSetting("password", PASSWORD);
        controller.setSetting("RMC_CLIENT_DISP_NAME", "Ferry Link");
        controller.serverURL = server.url();
        webEdit = controller.dir / "webedit";
        Poco::File(webEdit).createDirectories();
    }
    ~WebEditFixture() override { service.reset(); }

    // A worker over the web-edit folder with the test's clock (and file system).
    std::unique_ptr<Varmel::Sync::FSWebEditWorker> makeWorker(Varmel::Sync::ScanFileSystem* fileSystem = nullptr)
    {
        Varmel::Sync::FSWebEditWorker::Options options;
        options.clock = &clock;
        options.fileSystem = fileSystem;
        return std::unique_ptr<Varmel::Sync::FSWebEditWorker>(
            new Varmel::Sync::FSWebEditWorker("", webEdit, &controller, options));
    }

    // The local web service with the web-edit request installed, opening
    // files with the recording opener.
    void startService()
    {
        Varmel::Sync::FSWebServerWorker::Options options;
        options.browserLauncher = opener();
        options.webEdit = Varmel::Sync::CoreWebEdit::maker();
        service.reset(new Varmel::Sync::FSWebServerWorker("", webEdit, &controller, options));
        ASSERT_TRUE(service->startup());
    }
    // A web-edit request as the server's page makes the browser send it.
    Answer requestEdit(const std::string& query, Headers headers = Headers())
    {
        if (headers.empty())
            headers = {{"Sec-Fetch-Site", "cross-site"}, {"Referer", server.url() + "/ui/core/index.html"}};
        std::string head = "GET /webedit" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(service->port()) + "\r\n";
        for (const auto& header : headers)
            head += header.first + ": " + header.second + "\r\n";
        return rawRequest(service->port(), head + "\r\n");
    }

    // The opener that a launch hands the file to.
    Varmel::Util::ProcessLauncher opener()
    {
        return [this](const std::string& command, const std::vector<std::string>& args) {
            std::lock_guard<std::mutex> lock(m_openMutex);
            m_opened.push_back(command);
            m_opened.insert(m_opened.end(), args.begin(), args.end());
        };
    }
    // Every command followed by its arguments, in launch order.
    std::vector<std::string> opened()
    {
        std::lock_guard<std::mutex> lock(m_openMutex);
        return m_opened;
    }

    // Launches web edit of a server file as the request does and returns its
    // edit folder ("" when the launch failed).
    std::string launch(const std::string& serverPath)
    {
        bool loggedIn = false;
        Quellstor::QSConnectorPtr connector =
            Quellstor::initializeConnectionToServer(controller.getSettings(), loggedIn, true);
        EXPECT_TRUE(loggedIn);
        const std::vector<std::string> before = editFolders();
        if (!Varmel::Sync::launchQuickEdit(connector, webEdit, serverPath, opener()))
            return std::string();
        for (const std::string& folder : editFolders())
            if (std::find(before.begin(), before.end(), folder) == before.end())
                return webEdit + "/" + folder;
        return std::string();
    }

    // The names below the web-edit folder, sorted.
    std::vector<std::string> editFolders() const { return entries(webEdit); }
    static std::vector<std::string> entries(const std::string& folder)
    {
        std::vector<std::string> names;
        if (Poco::File(folder).exists())
            Poco::File(folder).list(names);
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool exists(const std::string& path) { return Poco::File(path).exists(); }
    // A file's modification time as the record keeps it.
    static unsigned long modifiedTicks(const std::string& path)
    {
        Varmel::Sync::ScanFileInfo info;
        std::string error;
        EXPECT_TRUE(Varmel::Sync::ScanFileSystem::defaultFileSystem().inspect(path, info, error)) << error;
        return Varmel::Sync::EditRecord::ticksOf(info.modified);
    }

    static Varmel::Sync::EditRecord recordOf(const std::string& editFolder)
    {
        Varmel::Sync::EditRecord record;
        EXPECT_EQ(Varmel::Sync::EditRecord::Reading::Complete,
                  record.read(editFolder + "/" + Varmel::Sync::EditRecord::FILE_NAME));
        return record;
    }
    // Changes fields of an edit folder's record as a damaged file would hold them.
    static void rewriteRecord(const std::string& editFolder,
                              const std::function<void(Varmel::Data::VariantRow&)>& change)
    {
        Varmel::Data::VariantRow row;
        const std::string file = editFolder + "/" + Varmel::Sync::EditRecord::FILE_NAME;
        ASSERT_TRUE(row.read(file));
        change(row);
        ASSERT_TRUE(row.write(file));
    }

    std::string serverContent(const std::string& path = "/ann/Docs/report.docx")
    {
        std::string content;
        server.readFile(USER, path, content);
        return content;
    }
    int requestCount(const std::string& path)
    {
        return static_cast<int>(server.recorder().forPath(path).size());
    }

    TestServer server;
    FakeController controller;
    std::string webEdit;
    WebEditClock clock;
    UiEventRecorder events;
    LogCapture log;
    std::unique_ptr<Varmel::Sync::FSWebServerWorker> service;

private:
    std::mutex m_openMutex;
    std::vector<std::string> m_opened;
};

} // namespace FerryTest
