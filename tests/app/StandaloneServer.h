#pragma once
// The standalone test server "ferry_test_server_main" as a child process on a
// data folder of the test's, reached through its admin endpoint.
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include "app/ChildProcess.h"

namespace FerryTest {

class StandaloneServer
{
public:
    static constexpr const char* TOKEN = "admin-secret";

    // Files already below `dataDir`/accounts/<name>/files are served;
    // `flags` go to the program as well ("--https", "--ca-file", PATH, ...).
    StandaloneServer(const std::string& dataDir, const std::vector<std::string>& accounts,
                     const std::vector<std::string>& flags = {})
        : m_dataDir(dataDir)
    {
        Poco::File(dataDir).createDirectories();
        const std::string portFile = dataDir + "/port";
        std::vector<std::string> args{"--data", dataDir, "--port-file", portFile, "--admin-token", TOKEN};
        args.insert(args.end(), flags.begin(), flags.end());
        for (const std::string& account : accounts)
        {
            args.push_back("--account");
            args.push_back(account);
        }
        m_process.reset(new ChildProcess(TEST_SERVER_PROGRAM, args, dataDir, {}));
        for (int i = 0; i < 1000 && m_port == 0; ++i)
        {
            std::ifstream in(portFile);
            in >> m_port;
            if (m_port == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_NE(0u, m_port) << "the test server did not start";
    }
    ~StandaloneServer()
    {
        m_process->signal(SIGTERM);
        m_process->signal(SIGCONT);
        m_process->exitCode(std::chrono::seconds(30));
    }

    // A server that never answers: connections are still accepted (by the
    // kernel), but nothing reads or answers them until thaw().
    void freeze() { m_process->signal(SIGSTOP); }
    void thaw() { m_process->signal(SIGCONT); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // The HTTPS address a server started with "--https" prints.
    std::string httpsUrl()
    {
        const std::string line = m_process->waitForLineStartingWith("https ", std::chrono::seconds(30));
        return line.empty() ? std::string() : line.substr(6);
    }
    // The file as the server keeps it, or "<missing>".
    std::string serverFile(const std::string& account, const std::string& serverPath) const
    {
        std::ifstream in(m_dataDir + "/accounts/" + account + "/files" + serverPath, std::ios::binary);
        if (!in)
            return "<missing>";
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // One admin request; true when the server answered result 1.
    bool admin(const std::string& what, const std::vector<std::pair<std::string, std::string>>& fields)
    {
        return adminAnswer(what, fields).find("<result>1</result>") != std::string::npos;
    }
    // One admin request's answer ("requests": a record per request seen).
    std::string adminAnswer(const std::string& what, const std::vector<std::pair<std::string, std::string>>& fields)
    {
        Poco::Net::HTTPClientSession session("127.0.0.1", m_port);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/admin/" + what,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTMLForm form;
        form.set("token", TOKEN);
        for (const auto& field : fields)
            form.add(field.first, field.second);
        form.prepareSubmit(request);
        form.write(session.sendRequest(request));
        Poco::Net::HTTPResponse response;
        std::string body;
        Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
        return body;
    }

    // How many of the requests the server has answered so far went to the
    // path ("/core/downloadfile", say).
    int requestCount(const std::string& path)
    {
        Poco::Net::HTTPClientSession session("127.0.0.1", m_port);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, std::string("/admin/requests?token=") + TOKEN,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::string body;
        Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
        int count = 0;
        const std::string target = "<target>" + path;
        for (std::size_t at = body.find(target); at != std::string::npos; at = body.find(target, at + 1))
            ++count;
        return count;
    }

private:
    std::string m_dataDir;
    unsigned m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};

} // namespace FerryTest
