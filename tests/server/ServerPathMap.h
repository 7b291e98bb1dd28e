#pragma once
#include <string>
#include <vector>

namespace FerryTest {

// How the server names the areas of an account's namespace, and where the
// client mirrors each area below its sync root. An item's id is derived from
// that local place, so the server's record of a file and the client's record
// of the same file carry one id.
struct ServerPathMap
{
    std::string profile;
    std::string networkFolderName = "Network Folders";
    std::string teamFolderName = "Team Folders";
    std::string teamFolderAccount;

    // The path below the client's sync root ("My Files/Docs/a.txt"), or empty.
    std::string toLocal(const std::string& serverPath) const;
    // The record id: MD5 of the local path as a UUID text; for a path with no
    // local counterpart the MD5 of the server path.
    std::string idFor(const std::string& serverPath) const;

    // Splits at "/" dropping empty components.
    static std::vector<std::string> split(const std::string& path);
    // "/" + components joined by "/"; "/" alone for none. False for a path with
    // a "." or ".." component or a NUL byte: such a path never reaches the disk.
    static bool normalize(const std::string& path, std::string& out);
    static std::string parentOf(const std::string& normalized);
    static std::string nameOf(const std::string& normalized);
    static std::string join(const std::string& folder, const std::string& name);
    // True when path equals folder or lies below it.
    static bool within(const std::string& path, const std::string& folder);
    static std::string md5Uuid(const std::string& text);
};

} // namespace FerryTest
