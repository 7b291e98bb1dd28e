/*
 * Reads the test server's command line into a ServerArguments, one flag at a time from left to
 * right. The result tells the caller how to go on: -1 when every flag was read, 0 after printing
 * the help, 2 after a usage error. Values are stored as they are met, so after an error args holds
 * those of the flags before it. A repeated flag overwrites its earlier value, except --account,
 * which adds one more account.
 */
#include "server/ServerArguments.h"

#include <Poco/NumberParser.h>

namespace FerryTest {

namespace {

const char* const USAGE = "usage: ferry_test_server_main [--port N] [--data DIR] [--account NAME:PASSWORD]...\n"
                          "       [--https] [--https-port N] [--ca-file PATH] [--port-file PATH]\n"
                          "       [--admin-token TOKEN] [--redirect-downloads] [--no-gzip] [--peer NAME]\n"
                          "       [--record-body-limit BYTES] [--sync-page-size RECORDS]\n"
                          "       [--gather-pieces session|name] [--checksum-form crc32|md5|none]\n"
                          "       [--checksum-range honour|whole] [--versions clock|counted] [--help]\n"
                          "Serves until SIGINT or SIGTERM; the flags are described in tests/server/README.md.\n";

// Gives back the usage error's result, so the reader can report and leave in one statement.
int usage(std::ostream& err, const std::string& problem)
{
    err << "ferry_test_server_main: " << problem << "\n" << USAGE;
    return 2;
}

} // namespace

int readServerArguments(const std::vector<std::string>& flags, ServerArguments& args, std::ostream& out,
                        std::ostream& err)
{
    for (std::size_t i = 0; i < flags.size(); ++i)
    {
        const std::string& flag = flags[i];
        // Whatever follows is taken as the value, even another flag: "--port --https" fails as bad
        // port --https.
        const bool hasValue = i + 1 < flags.size();
        const std::string value = hasValue ? flags[i + 1] : std::string();
        unsigned number = 0;
        if (flag == "--help")
        {
            // Help ends the reading here; a bad flag before it has already returned 2, and flags
            // after it are not looked at.
            out << USAGE;
            return 0;
        }
        // Flags without a value are tested before the hasValue check, so they may stand last. An
        // unknown flag in last place is reported as missing its value.
        if (flag == "--https")
            args.https = true;
        else if (flag == "--redirect-downloads")
            args.redirect = true;
        else if (flag == "--no-gzip")
            args.gzip = false;
        else if (!hasValue)
            return usage(err, "missing value after " + flag);
        else
        {
            // Steps over the value, so the loop does not read it as a flag.
            ++i;
            if (flag == "--port" || flag == "--https-port")
            {
                // The limit makes the later cast to unsigned short exact; 0 passes, 65536 does
                // not.
                if (!Poco::NumberParser::tryParseUnsigned(value, number) || number > 65535)
                    return usage(err, "bad port " + value);
                if (flag == "--port")
                    args.options.port = static_cast<unsigned short>(number);
                else
                {
                    args.httpsPort = number;
                    args.https = true;
                }
            }
            else if (flag == "--data")
                args.options.dataDir = value;
            else if (flag == "--account")
            {
                // Split at the first colon, so "demo:a:b" is account demo with password a:b.
                // "demo:" gives an empty password and ":a" is refused.
                const std::size_t colon = value.find(':');
                if (colon == std::string::npos || colon == 0)
                    return usage(err, "--account wants NAME:PASSWORD");
                args.accounts.emplace_back(value.substr(0, colon), value.substr(colon + 1));
            }
            else if (flag == "--ca-file")
                args.caFile = value;
            else if (flag == "--port-file")
                args.portFile = value;
            else if (flag == "--admin-token")
                args.adminToken = value;
            else if (flag == "--peer")
                args.peer = value;
            else if (flag == "--record-body-limit")
            {
                if (!Poco::NumberParser::tryParseUnsigned(value, args.recordLimit))
                    return usage(err, "bad limit " + value);
            }
            else if (flag == "--sync-page-size")
            {
                // A page of 0 records is refused, while a body limit of 0 above is accepted.
                if (!Poco::NumberParser::tryParseUnsigned(value, args.syncPageSize) || args.syncPageSize == 0)
                    return usage(err, "bad page size " + value);
            }
            else if (flag == "--gather-pieces")
            {
                if (value != "session" && value != "name")
                    return usage(err, "--gather-pieces wants session or name");
                // The check above leaves two words, so anything but name is session here.
                args.pieces = value == "name" ? ServerState::PieceGathering::ByName
                                              : ServerState::PieceGathering::PerSession;
            }
            else if (flag == "--versions")
            {
                if (value != "clock" && value != "counted")
                    return usage(err, "--versions wants clock or counted");
                // The word clock sets false, so it undoes an earlier counted.
                args.countedVersions = value == "counted";
            }
            else if (flag == "--checksum-form")
            {
                if (!ServerState::checksumFormOf(value, args.checksumForm))
                    return usage(err, "--checksum-form wants crc32, md5 or none");
            }
            else if (flag == "--checksum-range")
            {
                if (!ServerState::checksumRangeOf(value, args.checksumRange))
                    return usage(err, "--checksum-range wants honour or whole");
            }
            else
                return usage(err, "unknown flag " + flag);
        }
    }
    return -1;
}

} // namespace FerryTest
