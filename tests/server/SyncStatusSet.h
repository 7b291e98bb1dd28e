#pragma once
#include <map>
#include <string>

namespace FerryTest {

// A version vector as the sync protocol writes it: "peer,version;" per peer in
// byte order of the peer names. The server reads the sets its clients post and
// writes its own; it keeps this reading apart from the client's so that a
// misreading on either side shows up in the tests.
class SyncStatusSet
{
public:
    // Reads a status text: entries split at ";" (empty ones and blanks around
    // them ignored), each "peer,version" with a plain decimal version; the
    // first entry of a peer wins. False for an entry without a version or with
    // a version that is not a whole decimal number.
    static bool parse(const std::string& text, SyncStatusSet& out);

    bool empty() const { return m_versions.empty(); }
    // The peer's version, or -1 when the set does not name the peer.
    long long version(const std::string& peer) const;
    void set(const std::string& peer, long long version) { m_versions[peer] = version; }
    std::string text() const;

private:
    std::map<std::string, long long> m_versions;
};

} // namespace FerryTest
