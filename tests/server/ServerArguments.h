#pragma once
// The standalone server's command line (flags in README.md beside this file).
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "server/TestServer.h"

namespace FerryTest {

struct ServerArguments
{
    TestServer::Options options;
    std::vector<std::pair<std::string, std::string>> accounts;
    bool https = false;
    bool redirect = false;
    bool gzip = true;
    unsigned httpsPort = 0;
    std::string caFile;
    std::string portFile;
    std::string adminToken;
    std::string peer;
    // Long runs (benchmarks) keep little of each recorded body.
    unsigned recordLimit = 4096;
    unsigned syncPageSize = 0;
    ServerState::PieceGathering pieces = ServerState::PieceGathering::PerSession;
    bool countedVersions = false;
    ServerState::ChecksumForm checksumForm = ServerState::ChecksumForm::Crc32;
    ServerState::ChecksumRange checksumRange = ServerState::ChecksumRange::Honour;
};

// Reads the flags into args. -1: start the server; otherwise the program
// ends with that exit code, having written its answer to out or err.
int readServerArguments(const std::vector<std::string>& flags, ServerArguments& args, std::ostream& out,
                        std::ostream& err);

} // namespace FerryTest
