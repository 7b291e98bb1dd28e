#pragma once
// Delta answers written by hand, for the answers a well-behaved server never
// gives: broken meta fields, records that cannot be read, hostile paths. The
// records start as the test server's own records of real items, so that the
// well-formed ones among them can be downloaded.
#include <string>
#include <vector>
#include "server/RecordFields.h"
#include "server/TestServer.h"
#include "server/XmlAnswer.h"

namespace FerryTest {

class CraftedDelta
{
public:
    // A "meta" element as the server writes it; fields to change are set afterwards.
    static Fields meta(const std::string& localStatus, const std::string& remoteStatus, std::size_t records)
    {
        return Fields{{"status", "SERVEROK"},
                      {"localstatus", localStatus},
                      {"remotestatus", remoteStatus},
                      {"remotefullstatusset", remoteStatus},
                      {"remotepeer", "server"},
                      {"numrecords", std::to_string(records)},
                      {"syncprotocolversion", "2"}};
    }

    static std::string answer(const Fields& meta, const std::vector<Fields>& records)
    {
        XmlAnswer xml("syncdelta");
        xml.meta(meta);
        for (const Fields& record : records)
            xml.record("record", record);
        return xml.str();
    }

    // The server's record of the item at path (tombstones included).
    static Fields recordOf(TestServer& server, const std::string& account, const std::string& path)
    {
        for (const TreeItem& item : server.records(account))
            if (item.path == path)
                return RecordFields::syncRecord(item);
        ADD_FAILURE() << "no server record for " << path;
        return Fields();
    }

    // Sets (or adds) a field.
    static void set(Fields& fields, const std::string& key, const std::string& value)
    {
        for (auto& field : fields)
            if (field.first == key)
            {
                field.second = value;
                return;
            }
        fields.emplace_back(key, value);
    }
    static void remove(Fields& fields, const std::string& key)
    {
        for (auto it = fields.begin(); it != fields.end(); ++it)
            if (it->first == key)
            {
                fields.erase(it);
                return;
            }
    }
    static std::string get(const Fields& fields, const std::string& key)
    {
        for (const auto& field : fields)
            if (field.first == key)
                return field.second;
        return std::string();
    }
};

} // namespace FerryTest
