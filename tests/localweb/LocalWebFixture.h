#pragma once
// The local web service started on a free loopback port ("ipcport" 0) over a
// fake controller, with a manual clock for its overlay cache and a recording
// browser launcher; the test acts as a companion through a raw HTTP client,
// so that it controls every header and sees every answer byte.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>
#include "core/DataSyncRecord.h"
#include "localweb/FSWebServerWorker.h"
#include "localweb/FakeController.h"
#include "store/FSSyncRecord.h"
#include "worker/UiEventRecorder.h"

namespace FerryTest {

typedef std::vector<std::pair<std::string, std::string>> Headers;

struct Answer
{
    bool answered = false; // a status line arrived
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string contentType() const
    {
        auto it = headers.find("content-type");
        return it == headers.end() ? std::string() : it->second;
    }
};

// Sends one request exactly as given and reads the answer until the server
// closes the connection.
inline Answer rawRequest(unsigned short port, const std::string& head)
{
    Poco::Net::StreamSocket socket;
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", port), Poco::Timespan(10, 0));
    socket.setReceiveTimeout(Poco::Timespan(60, 0));
    socket.sendBytes(head.data(), static_cast<int>(head.size()));
    std::string raw;
    char buffer[8192];
    try
    {
        int n;
        while ((n = socket.receiveBytes(buffer, sizeof(buffer))) > 0)
            raw.append(buffer, static_cast<std::size_t>(n));
    }
    catch (const Poco::Exception&)
    {
        // A reset after the answer still leaves what arrived.
    }

    Answer answer;
    const std::size_t end = raw.find("\r\n\r\n");
    if (raw.compare(0, 5, "HTTP/") != 0 || end == std::string::npos)
        return answer;
    answer.answered = true;
    answer.status = std::stoi(raw.substr(raw.find(' ') + 1, 3));
    std::size_t line = raw.find("\r\n") + 2;
    while (line < end)
    {
        const std::size_t next = raw.find("\r\n", line);
        const std::string header = raw.substr(line, next - line);
        const std::size_t colon = header.find(':');
        if (colon != std::string::npos)
            answer.headers[Poco::toLower(header.substr(0, colon))] = Poco::trim(header.substr(colon + 1));
        line = next + 2;
    }
    answer.body = raw.substr(end + 4);
    return answer;
}

// A query value, every reserved character percent-encoded.
inline std::string encoded(const std::string& value)
{
    std::string out;
    Poco::URI::encode(value, "!#$&'()*+,/:;=?@[]%", out);
    return out;
}

class LocalWebFixture : public ::testing::Test
{
protected:
    LocalWebFixture()
    {
        Poco::File(root() + "/My Files").createDirectories();
    }

    void SetUp() override { startService(baseOptions()); }

    // The manual clock and the recording launcher.
    Varmel::Sync::FSWebServerWorker::Options baseOptions()
    {
        Varmel::Sync::FSWebServerWorker::Options options;
        options.clock = [this] { return now.load(); };
        options.browserLauncher = [this](const std::string& command, const std::vector<std::string>& args) {
            std::lock_guard<std::mutex> lock(launchMutex);
            launches.push_back({command, args});
        };
        return options;
    }

    // Replaces the running service by one with these options.
    void startService(const Varmel::Sync::FSWebServerWorker::Options& options)
    {
        service.reset();
        service.reset(new Varmel::Sync::FSWebServerWorker("", controller.dir / "webedit", &controller, options));
        ASSERT_TRUE(service->startup());
        ASSERT_NE(0, service->port());
    }

    void TearDown() override { service.reset(); }

    const std::string& root() const { return controller.syncFolder; }
    std::string host() const { return "127.0.0.1:" + std::to_string(service->port()); }

    // A request as a plain local program sends it: Host and nothing else.
    Answer get(const std::string& target, const Headers& extra = Headers(), bool withHost = true)
    {
        std::string head = "GET " + target + " HTTP/1.1\r\n";
        if (withHost)
            head += "Host: " + host() + "\r\n";
        for (const auto& header : extra)
            head += header.first + ": " + header.second + "\r\n";
        return rawRequest(service->port(), head + "\r\n");
    }

    // A sync record of a path below "My Files" (server folder "/ann").
    void addRecord(const std::string& local, int type, Poco::Int64 size, bool deleted = false)
    {
        const std::size_t slash = local.rfind('/');
        const std::string name = local.substr(slash + 1);
        const std::string localParent = local.substr(0, slash);
        const std::string serverParent = "/ann" + localParent.substr(std::string("My Files").size());
        Varmel::DataSync::DataSyncRecord base(Poco::UUIDGenerator::defaultGenerator().create(), 138000000000000000LL,
                                              "server", 137000000000000000LL, "laptop", 0, 0, "");
        Varmel::Sync::FSSyncRecord record(base, type, name, serverParent, serverParent + "/" + name, size,
                                          137500000000000000LL, "", "", "", local.substr(0, local.find('/')),
                                          localParent, local, "", "", "");
        record.setIsDeleted(deleted);
        ASSERT_TRUE(controller.syncDB.FSSyncRecordAdd(&record, ""));
    }

    // The command answer document of a type.
    static std::string command(const std::string& type)
    {
        return "<commands><command><type>" + type +
               "</type><result>1</result><message></message></command></commands>";
    }

    struct Launch
    {
        std::string command;
        std::vector<std::string> args;
    };
    std::vector<Launch> launched()
    {
        std::lock_guard<std::mutex> lock(launchMutex);
        return launches;
    }

    FakeController controller;
    UiEventRecorder events;
    std::atomic<Poco::Int64> now{1000000};
    std::mutex launchMutex;
    std::vector<Launch> launches;
    std::unique_ptr<Varmel::Sync::FSWebServerWorker> service;
};

} // namespace FerryTest
