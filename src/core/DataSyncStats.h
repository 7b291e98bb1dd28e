#pragma once

namespace Varmel {
namespace DataSync {

// Counts of one merge; the caller passes them zeroed.
struct DataSyncStats
{
    int total = 0;
    int added = 0;
    int updated = 0;
    int removed = 0;   // a tombstone met a tombstone and the own peer name sorts after the remote's
    int conflicts = 0; // unresolved after a failed dry run, else met in the real pass
    int resolved = 0;
};

} // namespace DataSync
} // namespace Varmel
