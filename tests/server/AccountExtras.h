#pragma once
#include "server/XmlAnswer.h"
#include <map>
#include <string>
#include <vector>

namespace FerryTest {

// A share of one path of an account's tree and everything set on it.
struct Share
{
    std::string id;
    std::string path;
    std::string name;
    std::string link;
    std::string password;
    bool hideNotifications = false;
    std::string sizeLimit = "0";
    std::string maxDownloads;
    std::string validity;
    std::map<std::string, std::string> publicAccess;    // "allowpublicaccess" ... -> value as sent
    std::map<std::string, Fields> users;                // user id -> "download", "share", "sync", "write"
    std::map<std::string, Fields> groups;               // group id -> the same permissions
    std::vector<Fields> activity;                       // "action", "detail", in order
};

// An earlier content of a file.
struct FileVersion
{
    std::string id;
    std::string content;
    long long modified = 0;
};

// A metadata set an account may attach to its items.
struct MetadataSet
{
    std::string id;
    std::string name;
    std::vector<std::string> attributes;
};

// What the share, search, metadata, mail and version requests keep for one
// account.
struct AccountExtras
{
    std::map<std::string, Share> shares;                            // share id -> share
    std::vector<std::string> leftShares;                            // paths the account left
    std::map<std::string, std::string> groups;                      // group id -> name
    Fields profileSettings{{"allowpublicshares", "1"}, {"maxsharesize", "0"}};
    std::map<std::string, std::vector<FileVersion>> versions;       // file path -> versions, oldest first
    std::vector<MetadataSet> metadataSets;
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> attachedSets;
                                                                    // path -> set id -> attribute -> value
    std::vector<Fields> sentMails;                                  // the form of every mail, "kind" first
};

} // namespace FerryTest
