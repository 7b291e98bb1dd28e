// The standalone server's command line: what starts it and what answers.
#include <sstream>
#include <gtest/gtest.h>

#include "server/ServerArguments.h"

namespace {

using FerryTest::ServerArguments;

const char* const USAGE = "usage: ferry_test_server_main [--port N] [--data DIR] [--account NAME:PASSWORD]...\n";

// Each row goes through readServerArguments with fresh arguments and streams. Three things are
// checked: the exit code (0 for help, 2 for a refused flag), how the answer begins, and that the
// other stream stays empty.
TEST(ServerArgumentsTest, HelpPrintsTheUsageAndABadFlagIsNamedWithIt)
{
    const struct
    {
        std::vector<std::string> flags;
        int code;
        std::string out; // the answer begins so; for an error it is on stderr
    } rows[] = {
        {{"--help"}, 0, USAGE},
        {{"--port", "8080", "--help"}, 0, USAGE},
        {{"--port"}, 2, std::string("ferry_test_server_main: missing value after --port\n") + USAGE},
        {{"--port", "70000"}, 2, std::string("ferry_test_server_main: bad port 70000\n") + USAGE},
        {{"--verbose", "1"}, 2, std::string("ferry_test_server_main: unknown flag --verbose\n") + USAGE},
        {{"--account", "ann"}, 2, std::string("ferry_test_server_main: --account wants NAME:PASSWORD\n") + USAGE},
        {{"--gather-pieces", "upload"}, 2,
         std::string("ferry_test_server_main: --gather-pieces wants session or name\n") + USAGE},
        {{"--versions", "time"}, 2, std::string("ferry_test_server_main: --versions wants clock or counted\n") + USAGE},
        {{"--checksum-form", "sha1"}, 2,
         std::string("ferry_test_server_main: --checksum-form wants crc32, md5 or none\n") + USAGE},
        {{"--checksum-range", "part"}, 2,
         std::string("ferry_test_server_main: --checksum-range wants honour or whole\n") + USAGE},
    };
    for (const auto& row : rows)
    {
        // front() needs at least one flag, so an empty command line cannot be a row here. Several
        // rows begin with --port and share this trace text; the expected and actual values tell
        // them apart.
        SCOPED_TRACE(row.flags.front());
        ServerArguments args;
        std::ostringstream out, err;
        EXPECT_EQ(row.code, FerryTest::readServerArguments(row.flags, args, out, err));
        // The stream is picked by the expected code, so an answer written to the wrong one fails
        // both comparisons below.
        const std::string answer = row.code == 0 ? out.str() : err.str();
        // Only the expected length is compared, so more usage lines may follow USAGE. An answer
        // shorter than expected is taken whole and still fails.
        EXPECT_EQ(row.out, answer.substr(0, row.out.size()));
        EXPECT_EQ("", row.code == 0 ? err.str() : out.str());
    }
}

// Covers both ends of the parser: a full set of flags must reach its fields, and an empty list
// must leave the struct's own defaults standing.
TEST(ServerArgumentsTest, FlagsThatStartTheServerAreTaken)
{
    ServerArguments args;
    std::ostringstream out, err;
    EXPECT_EQ(-1, FerryTest::readServerArguments({"--port", "8080", "--account", "ann:se:cret", "--https-port", "8443",
                                                  "--no-gzip", "--data", "/tmp/d", "--gather-pieces", "name",
                                                  "--checksum-form", "md5", "--checksum-range", "whole",
                                                  "--versions", "counted"},
                                                 args, out, err));
    EXPECT_EQ(8080, args.options.port);
    ASSERT_EQ(1u, args.accounts.size());
    // The account text is cut at its first colon only: "ann:se:cret" gives the name "ann" and the
    // password "se:cret", so a password may contain colons.
    EXPECT_EQ("ann", args.accounts[0].first);
    EXPECT_EQ("se:cret", args.accounts[0].second);
    // No flag of its own asks for https here; giving --https-port is enough to turn it on.
    EXPECT_TRUE(args.https);
    EXPECT_EQ(8443u, args.httpsPort);
    EXPECT_FALSE(args.gzip);
    EXPECT_EQ("/tmp/d", args.options.dataDir);
    EXPECT_EQ(FerryTest::ServerState::PieceGathering::ByName, args.pieces);
    EXPECT_TRUE(args.countedVersions);
    EXPECT_EQ(FerryTest::ServerState::ChecksumForm::Md5, args.checksumForm);
    EXPECT_EQ(FerryTest::ServerState::ChecksumRange::Whole, args.checksumRange);
    // Joining both streams checks in one step that a command line which starts the server prints
    // nothing.
    EXPECT_EQ("", out.str() + err.str());

    ServerArguments defaults;
    EXPECT_EQ(-1, FerryTest::readServerArguments({}, defaults, out, err));
    EXPECT_EQ(FerryTest::ServerState::PieceGathering::PerSession, defaults.pieces);
    EXPECT_FALSE(defaults.countedVersions);
    EXPECT_EQ(FerryTest::ServerState::ChecksumForm::Crc32, defaults.checksumForm);
    EXPECT_EQ(FerryTest::ServerState::ChecksumRange::Honour, defaults.checksumRange);
}

} // namespace
