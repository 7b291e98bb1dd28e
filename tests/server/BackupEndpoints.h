#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace FerryTest {

class Exchange;
class HandlerRegistry;

// Backup records: "/app/backup/addbackuprecord" takes one urlencoded form per
// finished backup run and answers a "command" record with result 1. Tests
// read back the decoded forms per account, oldest first.
class BackupEndpoints
{
public:
    typedef std::map<std::string, std::string> Form;

    void install(HandlerRegistry& registry);
    std::vector<Form> records(const std::string& account) const;

private:
    void addRecord(Exchange& ex);

    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<Form>> m_records;
};

} // namespace FerryTest
