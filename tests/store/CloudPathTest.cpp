/*
 * Checks the translation between server paths and paths below the local sync root in both
 * directions, mostly through tables of input and expected output. The helpers toLocal and toRemote
 * fix the profile and the two area names, so a table row varies just the path and the noExternal
 * switch. An empty result stands for a path without a counterpart. The safety checks for server
 * paths and single names are tested beside the translation that has to refuse the same input.
 */
#include <gtest/gtest.h>

#include "store/CloudPath.h"

using Varmel::Sync::CloudPath;

namespace {

const std::string PROFILE = "alice";
const std::string NETWORK = "Network Folders";
const std::string TEAM = "Team Folders";
const std::string TEAM_ACCOUNT = "team1";

// One table row for either direction: in is a server path in ServerToLocal and a local path in
// LocalToServer. An empty out means the path must not be translated.
struct Case
{
    std::string in;
    bool noExternal;
    std::string out;
};

// The team account can be replaced because it decides whether a sharer's folder lands under the
// team area or under "Shared with Me".
std::string toLocal(const std::string& server, bool noExternal, const std::string& teamAccount = TEAM_ACCOUNT)
{
    return CloudPath::translateToLocalPath(PROFILE, server, NETWORK, TEAM, teamAccount, noExternal);
}

std::string toRemote(const std::string& local, bool noExternal)
{
    return CloudPath::translateToRemotePath(PROFILE, local, NETWORK, TEAM, TEAM_ACCOUNT, noExternal);
}

} // namespace

// Area and profile names match by exact case, repeated and trailing slashes vanish, and spaces
// inside names stay. The noExternal switch blocks the EXTERNAL area and leaves the others alone.
TEST(CloudPath, ServerToLocal)
{
    const Case cases[] = {
        {"/alice/Docs/a.txt", false, "My Files/Docs/a.txt"},
        {"/alice", false, "My Files"},
        {"//alice//Docs/", false, "My Files/Docs"},
        {"/alice/my doc /x", true, "My Files/my doc /x"},
        {"alice/x", false, "My Files/x"},
        {"/Alice/x", false, ""},
        {"/other/x", false, ""},
        {"", false, ""},
        {"/", false, ""},
        {"///", false, ""},
        {"/shared/bob", false, ""},
        {"/SHARED", false, "Shared with Me"},
        {"/SHARED/bob", false, "Shared with Me/bob"},
        {"/SHARED/bob/x/y", true, "Shared with Me/bob/x/y"},
        {"/SHARED/team1", false, "Team Folders"},
        {"/SHARED/team1/Proj/a", true, "Team Folders/Proj/a"},
        {"/EXTERNAL/NAS/x", false, "Network Folders/NAS/x"},
        {"/EXTERNAL/NAS/x", true, ""},
        {"/EXTERNAL", false, "Network Folders"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, toLocal(c.in, c.noExternal)) << "'" << c.in << "' noExternal " << c.noExternal;

    // With no team account set, team1 is a sharer like bob and keeps its own name in the local
    // path.
    EXPECT_EQ("Shared with Me/bob/x", toLocal("/SHARED/bob/x", false, ""));
    EXPECT_EQ("Shared with Me/team1/x", toLocal("/SHARED/team1/x", false, ""));
}

TEST(CloudPath, AreaNamesThatEqualTheProfileMapToMyFiles)
{
    // The profile is compared before the area names, so a profile called EXTERNAL maps to "My
    // Files" even with noExternal set.
    EXPECT_EQ("My Files/x", CloudPath::translateToLocalPath("SHARED", "/SHARED/x", NETWORK, TEAM, TEAM_ACCOUNT, false));
    EXPECT_EQ("My Files/x", CloudPath::translateToLocalPath("EXTERNAL", "/EXTERNAL/x", NETWORK, TEAM, "", true));
}

TEST(CloudPath, ServerTextNeverLeavesTheSyncRoot)
{
    // The explicit length of 10 keeps the embedded NUL and the b after it; built from the bare
    // literal, the string would end at "/alice/a" and be an ordinary path.
    const std::string nul("/alice/a\0b", 10);
    const std::string cases[] = {
        "/alice/..",
        "/alice/../../etc/passwd",
        "/alice/./x",
        "/alice/x/.",
        "/../alice/x",
        "/SHARED/..",
        "/SHARED/bob/../../x",
        "/SHARED/team1/../x",
        "/EXTERNAL/..",
        "/alice/a\\..\\..\\x",
        "/alice/dir\\file",
        nul,
    };
    for (const std::string& server : cases)
    {
        EXPECT_EQ("", toLocal(server, false)) << server;
        EXPECT_FALSE(CloudPath::isSafeServerPath(server)) << server;
    }
    // Dots that are part of a name are ordinary names.
    EXPECT_EQ("My Files/.../..x/x../.hidden", toLocal("/alice/.../..x/x../.hidden", false));
    EXPECT_TRUE(CloudPath::isSafeServerPath("/alice/.../.hidden"));
    // Safe means free of harmful parts, not translatable: "/" and the empty path pass here
    // although toLocal gives nothing for them.
    EXPECT_TRUE(CloudPath::isSafeServerPath("/"));
    EXPECT_TRUE(CloudPath::isSafeServerPath(""));
}

// A name is a single path component, so either kind of slash rules it out, as do a NUL and the two
// dot names. Three dots and the empty name pass.
TEST(CloudPath, ServerNames)
{
    EXPECT_TRUE(CloudPath::isSafeServerName("a.txt"));
    EXPECT_TRUE(CloudPath::isSafeServerName("..."));
    EXPECT_TRUE(CloudPath::isSafeServerName(""));
    EXPECT_FALSE(CloudPath::isSafeServerName("."));
    EXPECT_FALSE(CloudPath::isSafeServerName(".."));
    EXPECT_FALSE(CloudPath::isSafeServerName("a/b"));
    EXPECT_FALSE(CloudPath::isSafeServerName("a\\b"));
    EXPECT_FALSE(CloudPath::isSafeServerName(std::string("a\0b", 3)));
}

// The two directions are not mirror images. "/SHARED/bob" has a local path, but "Shared with
// Me/bob" has no server path until something below the sharer is named, and the same goes for the
// bare team and network areas. The team account is reachable through "Team Folders" alone, not as
// a sharer.
TEST(CloudPath, LocalToServer)
{
    const Case cases[] = {
        {"My Files/Docs/a.txt", false, "/alice/Docs/a.txt"},
        {"My Files", false, "/alice"},
        {"/My Files/", true, "/alice"},
        {"My Files/a\\b", false, "/alice/a\\b"}, // a backslash is an ordinary local name character
        {"Shared with Me", false, ""},
        {"Shared with Me/bob", false, ""},
        {"Shared with Me/bob/x", false, "/SHARED/bob/x"},
        {"Shared with Me/bob/x", true, "/SHARED/bob/x"},
        {"Shared with Me/team1/x", false, ""},
        {"Team Folders", false, ""},
        {"Team Folders/Proj/a", false, "/SHARED/team1/Proj/a"},
        {"Team Folders/Proj/a", true, "/SHARED/team1/Proj/a"},
        {"Network Folders", false, ""},
        {"Network Folders/NAS/x", false, "/EXTERNAL/NAS/x"},
        {"Network Folders/NAS/x", true, ""},
        {"my files/x", false, ""},
        {"Other/x", false, ""},
        {"", false, ""},
        {"/", false, ""},
        // Request paths must not climb out of the area they name.
        {"My Files/../../SHARED/bob/x", false, ""},
        {"My Files/./x", false, ""},
        {"Shared with Me/bob/..", false, ""},
        {"Network Folders/..", false, ""},
        {std::string("My Files/a\0b", 12), false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, toRemote(c.in, c.noExternal)) << "'" << c.in << "' noExternal " << c.noExternal;
}

TEST(CloudPath, TeamFolderNameTakesPrecedenceOverTheNetworkFolderName)
{
    // Both areas carry the name "Same", so the path could also have meant "/EXTERNAL/x".
    EXPECT_EQ("/SHARED/team1/x", CloudPath::translateToRemotePath(PROFILE, "Same/x", "Same", "Same", TEAM_ACCOUNT, false));
}

TEST(CloudPath, StdAndNativeFormsAreTheSameOnThisPlatform)
{
    for (const std::string& path : {std::string(), std::string("a/b"), std::string("a\\b"), std::string("/x/")})
    {
        EXPECT_EQ(path, CloudPath::convertToStdPath(path));
        EXPECT_EQ(path, CloudPath::convertToNativePath(path));
    }
}
