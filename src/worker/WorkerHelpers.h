#pragma once
// Small free helpers of the sync worker.
#include <string>
#include <vector>

// Rounds away from zero, except that every value from 0 to 1 gives 1.
int myround(double x);

// Whether an exception class name recorded with a failed login names a network
// failure; those are not reported to the user as login failures.
bool containsNetworkException(std::string className);

namespace Varmel {
namespace Sync {

// The name with everything but ASCII letters and digits removed.
std::string getValidFriendlyName(const std::string& name);

// Renames are never sent as such by this client.
bool shouldUseRename(const std::string& from, const std::string& to);

// The names of a folder's entries, as far as they could be listed: a folder
// that vanishes or fails part-way gives what was read before.
std::vector<std::string> listedNames(const std::string& folder);

// A value of a request below "/app/sync/", percent-encoded with the reserved
// characters of every request value.
std::string encodeSyncValue(const std::string& value);

// Whether an item of the kind (0 a folder, else a file) stands at the path;
// a link is neither.
bool kindStandsAt(const std::string& path, int type);

// A thumbnail cache of the desktop, which no delta record brings here.
bool thumbnailCache(const std::string& name);

// Hands the heap's free pages back to the system. A large pass frees nearly
// all it allocated, but the allocator keeps the pages while anything above
// them lives, so the process would stay at the pass's peak until it exits.
void returnFreedMemory();

} // namespace Sync
} // namespace Varmel
