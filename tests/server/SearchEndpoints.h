#pragma once
#include <string>

namespace FerryTest {

class Exchange;
class HandlerRegistry;
class ServerState;

// Search ("/core/dosearch") over the account's live items below a folder, by
// name, size, modification time, kind and metadata attribute values, one page
// at a time; and the document-rights query ("/core/drmaccess"), one "drm"
// record per "fullpath" field of its form.
class SearchEndpoints
{
public:
    explicit SearchEndpoints(ServerState& state) : m_state(state) {}
    void install(HandlerRegistry& registry);

private:
    void search(Exchange& ex);
    void drmAccess(Exchange& ex);

    ServerState& m_state;
};

} // namespace FerryTest
