#pragma once
// The baseline of the worker benchmark: the bare transfers a sync needs, made
// with the same HTTP library as the client and nothing else. One object holds
// one logged-in keep-alive connection; a PlainClient per thread gives the
// same number of parallel connections as the worker's transfer pool.
#include <memory>
#include <string>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>

class PlainClient
{
public:
    // Pieces of this size, as the client sends larger files.
    static constexpr long long PIECE_SIZE = 20971520;

    PlainClient(const std::string& host, unsigned short port);

    // Logs in with the account's password; false when refused.
    bool login(const std::string& account, const std::string& password);
    // Fetches folder/name into localPath; the bytes written, -1 on failure.
    // careful: as durably as a sync client must: into a temporary file beside
    // the target, fsync'ed, then renamed over it, so that a crash never leaves
    // a half-written file under the real name.
    long long download(const std::string& folder, const std::string& name, const std::string& localPath,
                       bool careful = false);
    // Creates the folder name inside parent on the server; false when refused.
    bool createFolder(const std::string& parent, const std::string& name);
    // Sends localPath into folder, in pieces when larger than PIECE_SIZE.
    bool upload(const std::string& folder, const std::string& localPath);
    // One delta request of a sync folder with the given status text; the
    // answer's length, -1 on failure.
    long long delta(const std::string& folder, const std::string& status);

    static std::string encode(const std::string& value);

private:
    void prepare(Poco::Net::HTTPRequest& request);
    bool sendPiece(const std::string& uri, const std::string& name, std::istream& file, long long length);

    Poco::Net::HTTPClientSession m_session;
    std::string m_cookie;
};
