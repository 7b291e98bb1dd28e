#pragma once
// A write that lands in a file moments after the client placed another
// machine's version there, and that is dated before that placement and no
// later than the placed version itself, was not made on top
// of that version: its author never saw it (a backup restored, `cp -p`,
// `rsync -a`, running while the client synced). It crossed the placement,
// as a save does that lands just before it, and ends the same way: it is not
// sent over the placed version; that version comes down again and is kept
// beside the file as a conflict copy, and the write waits for it there. A
// write dated after the placement, or one that lands later, is an edit on
// top of the placed version and goes up as one.
//
// The placed version's date bounds the rule as well: a version restored with
// an old date goes up dated when it is sent (see the upload date), so that
// date is the moment it reached the server and anything dated before the
// placement that lands on it is older; but a write dated after a version's
// own old date (in its very second too) and before its placement is what a
// client whose clock of file times lags (or a test that dates its saves in
// the past) makes as an ordinary edit, and stays one.
//
// "Moments" is the settle pause of the scan: the client itself takes what
// lands within that pause of a change for one burst of writes, and a person
// who saw the placed text and then restored another over it on purpose takes
// longer. When a write landed is told by the file's change time, which no
// program can set; when the placement was is kept with the record
// (FSSyncRecord::placedAt), so a restart between the placement and the scan
// changes nothing.
#include <Poco/Types.h>

namespace Varmel {
namespace Sync {

struct LocalFileState;

class CrossedPlacement
{
public:
    // How long after a placement a write dated before it crossed it.
    static const Poco::Int64 WINDOW_NS;

    // The file system keeps change times in ticks of its coarse clock, which
    // lag the clock read right after a placement by up to one tick.
    static const Poco::Int64 TICK_NS;

    // Whether the local file, as it is now, was written over the version
    // placed at placedAt (nanoseconds since 1970; FSSyncRecord::
    // NO_LOCAL_TIME: not placed by this client) without it; version: that
    // version's time (a UTC time value). changedSince:
    // its size or time already tell it from the placed version, so that it
    // was written after the placement even where its change time falls in
    // the placement's tick; else only a later change time tells that.
    static bool crossed(Poco::Int64 placedAt, Poco::Int64 version, const LocalFileState& now, bool changedSince);
};

} // namespace Sync
} // namespace Varmel
