#pragma once
// Uploads in pieces that the server cut off: it refused a later piece after
// it had taken in the ones before. A server that gathers the pieces of a file
// by its folder and name does that when another upload of the same file,
// from another machine, starts the file anew: this upload's next piece meets
// an offset the server no longer has. Sent again at once, each of the two
// uploads would start the file anew in its turn and cut the other, for ever.
//
// So a cut upload waits before it starts the whole file again: for a pause
// at least as long as it had been sent for (the other upload of that file is
// likely to take about as long) and at least a first pause that doubles with
// each cut in a row, up to a cap; the pause is drawn at random between that
// length and twice it, so that two machines' pauses come apart. One of the
// uploads lands meanwhile; the look at the server right before the next send
// finds that version and sends nothing over it, and it comes down beside the
// file as any crossing version does. A file whose cuts go on is told once.
//
// Until then the pieces the server took in before the cut may be in the
// server's version of the file: another machine's upload that went on from
// them made a file that neither machine wrote. What was taken in is kept
// with the cut, so that such a version is not taken for another's save
// meanwhile (see FSWorker::heldOverOwnCutPieces).
//
// Safe to use from several threads: upload jobs report their cuts on their own.
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>
#include <Poco/Timestamp.h>

namespace Varmel {
namespace Sync {

class CutUploads
{
public:
    struct Pauses
    {
        long long firstSeconds = 15;
        long long capSeconds = 1800;
    };
    // Cuts in a row after which the user is told, once until the file's
    // upload ends.
    static const int TELL_AFTER = 3;

    // draw: a number in [0, 1) that places each pause between its bounds
    // (empty: drawn at random).
    explicit CutUploads(Pauses pauses, std::function<double()> draw = {});

    struct Cut
    {
        int inARow;
        long long pauseSeconds;
        // The cuts of this file go on: the first time, the user is told.
        bool tell;
    };
    // Records a cut of the file's upload at `now`, after it had been sent
    // for sentForSeconds, and the server had taken in its first takenIn
    // bytes.
    Cut cut(const std::string& file, const Poco::Timestamp& now, long long sentForSeconds, long long takenIn = 0);
    // The bytes of the file's upload the server took in before its last
    // cut; 0 once its cuts are over (or where it cut none).
    long long takenIn(const std::string& file) const;
    // Whether the file's upload waits for its pause at `now`.
    bool waits(const std::string& file, const Poco::Timestamp& now) const;
    // The file's upload landed, or gave way to another version the server
    // holds now: its cuts are over.
    void ended(const std::string& file);
    // The files whose pause is over since the last call: a scan finds their
    // changes again.
    std::vector<std::string> pausesOver(const Poco::Timestamp& now);
    // Cuts recorded since this object was made: a pass compares the count at
    // its end with the one at its start.
    long long cutsSoFar() const;

    // The bounds of the pause after the n-th cut in a row of an upload sent
    // for sentForSeconds: the pause is drawn from [shortest, 2 x shortest].
    long long shortestPause(int inARow, long long sentForSeconds) const;

private:
    struct Entry
    {
        int inARow = 0;
        Poco::Timestamp nextTry;
        bool rescanAsked = false;
        bool told = false;
        long long takenIn = 0;
    };

    mutable std::mutex m_mutex;
    Pauses m_pauses;
    std::function<double()> m_draw;
    std::mt19937_64 m_random;
    std::map<std::string, Entry> m_entries;
    long long m_cuts = 0;
};

} // namespace Sync
} // namespace Varmel
