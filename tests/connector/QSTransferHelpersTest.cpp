// Helpers of the transfers: positions beyond one relative seek, bounded
// copies, the name of an uploaded file and the date text of an upload.
#include <sstream>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>
#include "connector/TransferHelpers.h"
#include "support/TempDir.h"

using namespace Quellstor;

TEST(QSTransferHelpers, SeeksBeyondTheRangeOfOneStep)
{
    FerryTest::TempDir dir;
    const std::string path = dir / "sparse.bin";
    // 5000000000 minus two full steps of 2147483647 leaves a last step of 705032706, so the loop
    // over full steps and the remainder both run. The value needs a 64-bit long.
    const long offset = 5000000000L;   // two steps of 2^31 - 1 and the remainder
    {
        // The inner block closes the stream before the size is read, so buffered bytes are on disk
        // by then. Seeking past the end of the new file and writing three bytes makes it
        // 5000000003 bytes long without writing the gap.
        Poco::FileOutputStream out(path, std::ios::out | std::ios::binary);
        ASSERT_TRUE(QSConnectorlargeFileSeekgOut(&out, offset));
        out << "xyz";
    }
    EXPECT_EQ(static_cast<Poco::File::FileSize>(offset + 3), Poco::File(path).getSize());

    Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
    // One byte past the offset skips the 'x', so a seek that is off by one in either direction
    // changes the text read.
    ASSERT_TRUE(QSConnectorlargeFileSeekg(&in, offset + 1));
    // Extracting the word runs into the end of the file and leaves the end flag set, which is the
    // stream state the next seek has to cope with.
    std::string rest;
    in >> rest;
    EXPECT_EQ("yz", rest);
    // A later seek starts from the beginning again, whatever the stream state.
    ASSERT_TRUE(QSConnectorlargeFileSeekg(&in, offset));
    EXPECT_EQ('x', in.get());
}

TEST(QSTransferHelpers, CopyStopsAtTheCountOrTheEnd)
{
    const std::string data(200000, 'q');
    std::istringstream in(data);
    std::ostringstream out;
    EXPECT_EQ(150000, copyStream64(in, out, 150000));
    EXPECT_EQ(150000u, out.str().size());
    // Only 50,000 bytes are left.
    EXPECT_EQ(50000, copyStream64(in, out, 100000));
    // Both copies append to the same stream: 150000 + 50000 bytes give the whole source again.
    EXPECT_EQ(data, out.str());
    // A source already at its end yields a count of 0.
    EXPECT_EQ(0, copyStream64(in, out, 10));
}

TEST(QSTransferHelpers, ReadCappedTakesAnAnswerWholeOrItsFirstCapBytes)
{
    // Around the cap and around the size of one read.
    const struct
    {
        std::size_t size;
        std::size_t cap;
        // Expected return value: true as long as size does not exceed cap, so 10 of 10 is whole
        // and 11 of 10 is not.
        bool whole;
    } cases[] = {{0, 10, true},          {9, 10, true},           {10, 10, true},          {11, 10, false},
                 {40000, 65536, true},   {65536, 65536, true},    {65537, 65536, false},   {200000, 65536, false},
                 {16384, 16384, true},   {16385, 16384, false},   {32769, 100000, true}};
    for (const auto& c : cases)
    {
        std::string answer(c.size, '\0');
        // A period of 23 does not divide the block sizes, so a lost or repeated block shows: byte
        // 16384 is 'i' (16384 % 23 = 8), not 'a'.
        for (std::size_t i = 0; i < c.size; ++i)
            answer[i] = static_cast<char>('a' + i % 23);
        std::istringstream in(answer);
        // Old content must be replaced, even by an empty answer, and not appended to.
        std::string out = "left over";
        EXPECT_EQ(c.whole, readCapped(in, c.cap, out)) << c.size << " / " << c.cap;
        EXPECT_EQ(answer.substr(0, c.cap), out) << c.size << " / " << c.cap;
    }
}

TEST(QSTransferHelpers, SplitsAtBothSeparators)
{
    struct Case
    {
        const char* path;
        const char* name;
        // The parent keeps its trailing separator, and backslashes come back as forward slashes.
        // Doubled separators stay, as in "a//".
        const char* parent;
    } cases[] = {
        {"a\\b\\file.txt", "file.txt", "a/b/"},
        {"/home/ann/report.pdf", "report.pdf", "/home/ann/"},
        {"dir/", "", "dir/"},
        {"plain", "plain", ""},
        {"a//b", "b", "a//"},
    };
    for (const Case& c : cases)
    {
        // The name starts non-empty so that "dir/" proves it is cleared when nothing follows the
        // last separator.
        std::string name = "old", parent;
        splitFolder(c.path, name, parent);
        EXPECT_EQ(c.name, name) << c.path;
        EXPECT_EQ(c.parent, parent) << c.path;
    }
    // An empty path is the exception: both outputs keep what they held.
    std::string name = "kept", parent = "kept";
    splitFolder("", name, parent);
    EXPECT_EQ("kept", name);
    EXPECT_EQ("kept", parent);
}

TEST(QSTransferHelpers, DateTextIsEncodedUtc)
{
    // 2021-06-07 12:34:56 UTC.
    const Poco::Timestamp stamp = Poco::Timestamp::fromEpochTime(1623069296);
    EXPECT_EQ("2021-06-07%2012%3A34%3A56", UtilGetUTCTimeStrFromUTCTimestamp(static_cast<long>(stamp.utcTime())));
    // Poco's utcTime counts 100 ns units, hence the factor of ten on the microseconds; the
    // constant moves the start from 1970 back to 1582.
    EXPECT_EQ(static_cast<long long>(stamp.epochMicroseconds()) * 10 + 0x01B21DD213814000LL,
              static_cast<long long>(stamp.utcTime()));
}

TEST(QSTransferHelpers, RedirectHopsKeepCredentialsWithTheirServer)
{
    const Poco::URI http("http://files.example:8080/core/downloadfile?filepath=%2Fa&filename=b");
    const Poco::URI https("https://files.example/core/downloadfile?filepath=%2Fa&filename=b");
    struct Case
    {
        // A reference is enough, as both URIs outlive the table.
        const Poco::URI& request;
        const char* location;
        const char* refusal;        // empty: followed
        const char* target;         // request target of the second request
        // True only if scheme, host and port all agree. Letter case in the host does not matter,
        // but leaving out :8080 means port 80 and so another origin.
        bool sameOrigin;
        const char* host;
    } cases[] = {
        {http, "/dl/abc%2Fdef?x=1#frag", "", "/dl/abc%2Fdef?x=1", true, "files.example"},
        {http, "dl/tok", "", "/core/dl/tok", true, "files.example"},
        {http, "http://files.example:8080/dl/t", "", "/dl/t", true, "files.example"},
        {http, "http://FILES.example:8080/dl/t", "", "/dl/t", true, "files.example"},
        {http, "http://files.example/dl/t", "", "/dl/t", false, "files.example"},
        {http, "https://files.example:8080/dl/t", "", "/dl/t", false, "files.example"},
        {http, "http://cdn.example:8080?k=v", "", "/?k=v", false, "cdn.example"},
        {http, "//cdn.example:8080/x", "", "/x", false, "cdn.example"},
        {https, "https://cdn.example/blob", "", "/blob", false, "cdn.example"},
        {https, "/dl/t", "", "/dl/t", true, "files.example"},
        {https, "http://files.example/dl/t", "Download redirect from https to http refused", "", false, ""},
        {http, "ftp://files.example/dl/t", "Download redirect to an unsupported address", "", false, ""},
        {http, "file:///etc/passwd", "Download redirect to an unsupported address", "", false, ""},
    };
    for (const Case& c : cases)
    {
        // Relative locations resolve against the request: "dl/tok" replaces "downloadfile" under
        // /core/, and "//cdn.example:8080/x" takes over only the scheme. The fragment is dropped,
        // escapes such as %2F stay encoded, and an empty path becomes "/".
        const RedirectHop hop = planRedirect(c.request, c.location);
        EXPECT_EQ(c.refusal, hop.refusal) << c.location;
        // For a refused hop only the refusal text is checked; the remaining columns are fillers.
        if (!hop.refusal.empty())
            continue;
        EXPECT_EQ(c.target, hop.requestTarget) << c.location;
        EXPECT_EQ(c.sameOrigin, hop.sameOrigin) << c.location;
        EXPECT_EQ(c.host, Poco::toLower(hop.target.getHost())) << c.location;
    }
}
