// A randomised check of two clients with the server as a third writer. A
// seed makes rounds of random changes on every side: files and folders made,
// edited, removed, renamed and moved, the same name saved on both clients a
// moment apart (often with texts of one size, in one second). Each round
// brings at least one fault of those that cost data before: an upload that
// the server stores late or that the upload limit slows while the other
// client's upload of the same file overtakes it, a
// folder that refuses writes for a while, a folder (or My Files) swapped for
// a link and put back, a rename or removal while a server change waits,
// downloads or uploads the server refuses for a while, a client killed (in a
// process of its own, at a request or at a change of its sync folder), a
// restart, and saves into what a client is removing: right after its server
// pass read the changes, amid a batch of hundreds of its removals, or before
// the server carries out a removal it answered long before; and a save over
// a file that a client's edit is about to replace, right after its server
// pass read the changes. Between the changes the clients' loops turn a few
// times, so that changes meet in flight; the saves into a removal or over an
// upload land while that client's loop is held at a chosen request on the
// server.
//
// After each round every fault is lifted and all sides settle. Then:
// - every text any side wrote is somewhere: on the server, in a client's sync
//   folder, or in a conflict copy; unless it was given up: a user removed or
//   replaced it while it was what that user's side held (on the client's
//   disk, or on the server for the server's writer). A text replaced or
//   removed by an actor that never had it is lost, unless the server's own
//   lateness took it where no client can tell (see watchOvertaken and
//   removalCarriedOutLate): that is counted apart;
// - once the user settled the conflict copies (each either removed or kept
//   under a name of its own), both sync folders equal the server's tree.
//
// Each text is unique (writer, round and counter), so "somewhere" is exact.
// A failure prints the seed, the violations and every operation of the run.
// The turns of each client are driven one at a time on a manual clock, so a
// seed replays the same operations (see replayCommand). Two things run on the
// wall clock and may come out otherwise in a replay: how far an upload slowed
// by the limit got when the other client synced, and, for a kill at a
// request, which of several parallel transfers was the n-th.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "connector/BandwidthLimiter.h"
#include "worker/CutUploads.h"
#include "FaultyReplaceFileSystem.h"
#include "KilledClient.h"
#include "RandomSyncTree.h"
#include "RequestGate.h"
#include "TwoClientFixture.h"

using FerryTest::ClientSettings;
using FerryTest::SyncClient;

namespace {

using namespace FerryTest::RandomSync;

// Whether some of the saves of one file on both clients share a size and a
// second, or all are drawn apart: seeds found before pairs could share them
// replay what they found with Apart.
enum class Pairs
{
    SomeOfOneSize,
    Apart
};

std::ostream& operator<<(std::ostream& out, Pairs pairs)
{
    return out << (pairs == Pairs::Apart ? "pairs apart" : "some pairs of one size");
}

// What a seed draws beside its operations and faults, each from a stream of
// its own, so that a seed makes the same operations and faults whatever
// these say: the pairs of saves; the server's manner (how it answers a
// file's checksum, and where the pieces of an upload gather); how the users
// save (editors' saves, files restored with an old date); and whether the
// clients send files above a small size in pieces. A seed found before
// these were drawn replays what it found with Draws(pairs): the server as it
// was (a CRC-32 of the range asked, pieces per session), every save made in
// place and dated when it is made, pieces of 20 MiB.
struct Draws
{
    Draws(Pairs pairs = Pairs::SomeOfOneSize) : pairs(pairs) {}
    // Everything drawn; server words set aspects of the server's manner
    // instead (see Manner::parse), "before" all of them as they were.
    static Draws all(const std::string& server = std::string(), bool saves = true)
    {
        Draws out;
        out.server = server;
        out.saves = saves;
        out.smallPieces = true;
        return out;
    }

    Pairs pairs;
    std::string server = "before";
    bool saves = false;
    bool smallPieces = false;
};

std::ostream& operator<<(std::ostream& out, const Draws& draws)
{
    out << draws.pairs;
    if (draws.server != "before" || draws.saves || draws.smallPieces)
        out << ", server " << (draws.server.empty() ? std::string("drawn") : draws.server)
            << (draws.saves ? ", saves drawn" : ", saves plain") << (draws.smallPieces ? ", small pieces" : "");
    return out;
}

// How the test server answers a file's checksum and gathers the pieces of an
// upload.
struct Manner
{
    FerryTest::ServerState::ChecksumForm form = FerryTest::ServerState::ChecksumForm::Crc32;
    // The checksum of the whole file, whatever range was asked.
    bool wholeFile = false;
    // Pieces gathered by folder and name: another upload's first piece
    // starts the file anew.
    bool byName = false;

    // Drawn from the stream; then words (separated by commas) set aspects:
    // crc32, md5 or none; honour or whole; session or name; "before" all
    // three as the server was before (crc32, honour, session). False for a
    // word it does not know.
    static bool parse(std::mt19937_64& stream, const std::string& words, Manner& out)
    {
        using Form = FerryTest::ServerState::ChecksumForm;
        const Form forms[] = {Form::Crc32, Form::Md5, Form::None};
        out.form = forms[stream() % 3];
        out.wholeFile = stream() % 2 == 0;
        out.byName = stream() % 2 == 0;
        // A server that gives no checksum is taken at its word for what it
        // stored of an upload in pieces (README: what the client cannot tell
        // without bytes): drawn, it gathers them per session.
        out.byName = out.byName && out.form != Form::None;
        std::stringstream list(words);
        std::string word;
        while (std::getline(list, word, ','))
        {
            if (word == "before")
                out = Manner();
            else if (word == "crc32" || word == "md5" || word == "none")
                out.form = word == "crc32" ? Form::Crc32 : word == "md5" ? Form::Md5 : Form::None;
            else if (word == "honour" || word == "whole")
                out.wholeFile = word == "whole";
            else if (word == "session" || word == "name")
                out.byName = word == "name";
            else if (!word.empty())
                return false;
        }
        return true;
    }
    bool givesChecksum() const { return form != FerryTest::ServerState::ChecksumForm::None; }
    std::string words() const
    {
        using Form = FerryTest::ServerState::ChecksumForm;
        return std::string(form == Form::Crc32 ? "crc32" : form == Form::Md5 ? "md5" : "none") +
               (wholeFile ? ",whole" : ",honour") + (byName ? ",name" : ",session");
    }
    std::string describe() const
    {
        using Form = FerryTest::ServerState::ChecksumForm;
        const std::string checksum = form == Form::None  ? "no checksum"
                                     : form == Form::Md5 ? "MD5 checksums in hex"
                                                         : "CRC-32 checksums in decimal";
        return checksum + (form == Form::None ? "" : wholeFile ? " of the whole file" : " of the range asked") +
               ", pieces gathered " + (byName ? "by folder and name" : "per session");
    }
};

// A date a save gets instead of the moment it is made: a file restored
// with its old date. cp -p keeps the nanoseconds; touch -d and an
// archive give whole seconds, an archive one second to all its files.
struct Dated
{
    long long seconds = 0;
    long nanos = 0;
    std::string how;
};

// How a save is made beside its text: of a given size (0: drawn), dated
// (null: the moment it is made, or a restore now and then), and whether
// the user's editor may meet a turn of the client's loop midway (not in a
// pair of saves, whose second follows the first's time).
struct SaveOptions
{
    std::size_t size = 0;
    const Dated* date = nullptr;
    bool midway = false;
};

// ---------------------------------------------------------------------------

// One run of the check for a seed, over its own server and two clients.
class RandomRun : public FerryTest::TwoClientFixture
{
public:
    // faults: the faults to use by name, separated by commas; empty for all.
    // draws: what the seed draws beside its operations and faults (see Draws).
    RandomRun(ClientSettings settings, std::uint64_t seed, int rounds, const std::string& faults = std::string(),
              const Draws& draws = Draws())
        : TwoClientFixture(settings), m_settings(settings), m_seed(seed), m_rounds(rounds), m_rng(seed),
          m_draws(draws), m_pairRng(seed ^ PAIR_STREAM), m_mannerRng(seed ^ MANNER_STREAM),
          m_saveRng(seed ^ SAVE_STREAM), m_faultList(faults), m_faults(faultsWanted(faults)),
          m_faultKinds(m_faults.empty() ? FAULT_KINDS : *m_faults.rbegin() + 1)
    {
        // The server's manner is the seed's for the whole run.
        Manner::parse(m_mannerRng, m_draws.server, m_manner);
        server.setChecksumForm(m_manner.form);
        server.setChecksumRange(m_manner.wholeFile ? FerryTest::ServerState::ChecksumRange::Whole
                                                   : FerryTest::ServerState::ChecksumRange::Honour);
        server.setPieceGathering(m_manner.byName ? FerryTest::ServerState::PieceGathering::ByName
                                                 : FerryTest::ServerState::PieceGathering::PerSession);
        m_archiveSecond = START_MICROSECONDS / 1000000 - 86400 * (1 + static_cast<long long>(m_saveRng() % 700)) -
                          static_cast<long long>(m_saveRng() % 86400);
        // One clock for the server and both machines, as clocks agree in
        // the world this models; it starts at the same time in every run, so
        // that the names of conflict copies (dated) come out the same.
        // The clients start afresh (databases too) on that clock.
        for (SyncClient* c : {a.get(), b.get()})
        {
            c->stop();
            c->db()->closeDB();
            c->db().reset();
            Poco::File(c->dataPath()).remove(true);
            Poco::File(c->dataPath()).createDirectories();
        }
        clock.advanceMs(static_cast<long>((START_MICROSECONDS - clock.now().epochMicroseconds()) / 1000));
        server.state().versions().setClock([this] { return clock.now().epochMicroseconds(); });
        m_fileSystems[SideA].reset(new FerryTest::FaultyReplaceFileSystem);
        m_fileSystems[SideB].reset(new FerryTest::FaultyReplaceFileSystem);
        a->useFileSystem(m_fileSystems[SideA].get());
        b->useFileSystem(m_fileSystems[SideB].get());
        // The users' saves are dated by that clock too. Files above a small
        // size go in pieces, as files above 20 MiB do, but quickly.
        for (SyncClient* c : {a.get(), b.get()})
            c->tuneServices = [this](Varmel::Sync::WorkerServices& services) {
                services.fileClock = &clock;
                if (m_draws.smallPieces)
                    services.uploadPieceSize = PIECE;
            };
        a->start();
        b->start();
    }
    ~RandomRun() override
    {
        a.reset();
        b.reset();
    }

    // The whole run; false with the report when a round broke a rule.
    bool run(std::string& report)
    {
        bool ok = setUpFirstFiles();
        for (m_round = 1; ok && m_round <= m_rounds; ++m_round)
        {
            note("--- round " + std::to_string(m_round));
            progress("changes and faults");
            const int ops = 4 + below(11);
            // Each round has at least one fault, taken in turn from the list.
            const int forcedAt = below(ops);
            for (int i = 0; i < ops; ++i)
            {
                if (i == forcedAt)
                    fault((m_round + static_cast<int>(m_seed % m_faultKinds)) % m_faultKinds);
                else if (chance(4))
                    fault(below(m_faultKinds));
                else
                    randomStep();
                watchOvertaken();
            }
            progress("settling and checking");
            ok = endRound();
        }
        if (!ok || std::getenv("FERRY_RANDOM_VERBOSE"))
            report = this->report();
        return ok;
    }

    // Told what the run is doing at each step of each round: a soak says
    // so of a seed that runs long.
    void onProgress(std::function<void(const std::string&)> hook) { m_progress = std::move(hook); }

    // The texts lost to the window that no client can close (see
    // watchOvertaken), one line each.
    const std::vector<std::string>& windowLosses() const { return m_windowLosses; }

    std::string replayCommand() const
    {
        std::ostringstream out;
        out << "FERRY_RANDOM_SEED=" << m_seed << " FERRY_RANDOM_SETTINGS=" << m_settings
            << " FERRY_RANDOM_ROUNDS=" << m_rounds;
        if (!m_faultList.empty())
            out << " FERRY_RANDOM_FAULTS=" << m_faultList;
        if (m_draws.pairs == Pairs::Apart)
            out << " FERRY_RANDOM_PAIRS=apart";
        if (!m_draws.smallPieces)
            out << " FERRY_RANDOM_DRAWS=before";
        else
        {
            if (!m_draws.server.empty())
                out << " FERRY_RANDOM_SERVER=" << m_draws.server;
            if (!m_draws.saves)
                out << " FERRY_RANDOM_SAVES=plain";
        }
        out << " <build>/tests/worker/worker_tests --gtest_filter=RandomTwoClientSoak.OneSeed";
        return out.str();
    }

private:
    void TestBody() override {}

    // 2026-01-01 00:00:00 UTC.
    static constexpr Poco::Timestamp::TimeVal START_MICROSECONDS = 1767225600LL * 1000000;
    // Mixed into the seed for the stream that shapes the pairs of saves, the
    // one that draws the server's manner, and the one that draws how the
    // users save.
    static constexpr std::uint64_t PAIR_STREAM = 0x7061697273;
    static constexpr std::uint64_t MANNER_STREAM = 0x6d616e6e6572;
    static constexpr std::uint64_t SAVE_STREAM = 0x7361766573;
    // The pieces of an upload, with small pieces drawn, and the upload limit
    // under which both clients send one file at once (KB/s): a few pieces
    // each, which take a second or two.
    static constexpr long long PIECE = 32 * 1024;
    static constexpr long PIECES_LIMIT_KB = 192;
    // Texts lost that only their bytes could have told from another text, on
    // a server that gives no checksum, are counted apart under this name.
    static constexpr const char* NO_CHECKSUM = "nochecksum";

    // --- Random choices -----------------------------------------------------
    int below(int n) { return n <= 1 ? 0 : static_cast<int>(m_rng() % static_cast<std::uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T> const T& pick(const std::vector<T>& items)
    {
        return items[below(static_cast<int>(items.size()))];
    }

    std::string randomFolder()
    {
        std::string path = FOLDER_NAMES[below(4)];
        if (chance(40))
            path += std::string("/") + FOLDER_NAMES[below(4)];
        return path;
    }
    std::string randomFile()
    {
        const int depth = below(3);
        std::string path;
        for (int i = 0; i < depth; ++i)
            path += std::string(FOLDER_NAMES[below(4)]) + "/";
        return path + FILE_NAMES[below(4)];
    }
    std::size_t randomSize()
    {
        const int kind = below(100);
        if (kind < 70)
            return 10 + below(300);
        if (kind < 96)
            return 1000 + below(40000);
        return 100000 + below(300000);
    }

    // --- Sides ----------------------------------------------------------------
    SyncClient& client(Side side) { return side == SideA ? *a : *b; }
    Side randomClient() { return chance(50) ? SideA : SideB; }

    View view(Side side)
    {
        View out;
        if (side == Server)
        {
            const std::string prefix = own + "/";
            for (const FerryTest::TreeItem& item : server.records(USER))
            {
                if (item.deleted || item.path.compare(0, prefix.size(), prefix) != 0)
                    continue;
                const std::string rel = item.path.substr(prefix.size());
                if (item.folder)
                    out.folders.insert(rel);
                else
                {
                    std::string content;
                    server.readFile(USER, item.path, content);
                    out.files[rel] = textOf(content);
                }
            }
        }
        else
            out = localView(client(side).myFiles());
        return out;
    }

    // The paths a user picks from: no conflict copies.
    static std::vector<std::string> filesOf(const View& view)
    {
        std::vector<std::string> out;
        for (const auto& file : view.files)
            if (!isConflictCopy(file.first))
                out.push_back(file.first);
        return out;
    }
    static std::vector<std::string> foldersOf(const View& view)
    {
        std::vector<std::string> out;
        for (const std::string& folder : view.folders)
            if (!isConflictCopy(folder))
                out.push_back(folder);
        return out;
    }

    // --- The record of what was written -------------------------------------
    // Every operation is noted once made: whatever it changed on the
    // server, the overtaken texts are watched right after it.
    void note(const std::string& line)
    {
        m_ops.push_back(line);
        watchOvertaken();
    }
    void progress(const std::string& step)
    {
        if (m_progress)
            m_progress("round " + std::to_string(m_round) + " of " + std::to_string(m_rounds) + ": " + step);
    }
    std::string opName(Side side, const std::string& what)
    {
        return "r" + std::to_string(m_round) + " #" + std::to_string(++m_opCount) + " " + nameOf(side) + " " + what;
    }
    std::string newTag(Side side)
    {
        return std::string(nameOf(side)) + std::to_string(m_round) + "." + std::to_string(++m_tagCount);
    }
    // The side's user removes or replaces what the side held there: those
    // texts are given up.
    void giveUp(const std::vector<std::pair<std::string, std::string>>& files, const std::string& why)
    {
        m_texts.giveUp(files, why);
    }
    void giveUp(const View& view, const std::string& path, const std::string& why)
    {
        giveUp(view.filesWithin(path), why);
    }

    // The time a user's save gets: the shared clock, a few milliseconds on
    // for each save, so no two saves share a nanosecond.
    void stampNow(long long& seconds, long& nanos)
    {
        clock.advanceMs(3);
        const Poco::Timestamp::TimeVal micros = clock.now().epochMicroseconds();
        seconds = micros / 1000000;
        nanos = static_cast<long>(micros % 1000000) * 1000 + static_cast<long>(m_tagCount % 1000);
    }

    // --- Faults that last a while ---------------------------------------------
    FerryTest::FaultyReplaceFileSystem& fileSystem(Side side) { return *m_fileSystems[side]; }
    void refuse(Side side, const std::string& folder)
    {
        m_refused[side] = folder;
        fileSystem(side).refusedFolder = client(side).path(folder);
    }
    void lift(Side side, const std::string& why)
    {
        if (m_refused[side].empty())
            return;
        note(opName(side, "makes " + m_refused[side] + " writable again (" + why + ")"));
        m_refused[side].clear();
        fileSystem(side).refusedFolder.clear();
    }
    // Whether a new entry at path would go into the refused folder: the
    // first missing folder on the way, or the item itself.
    bool refusedEntry(Side side, const View& view, const std::string& path)
    {
        const std::string& folder = m_refused[side];
        if (folder.empty())
            return false;
        std::string first = path;
        for (std::string up = parentOf(path); !up.empty() && !view.has(up); up = parentOf(up))
            first = up;
        return parentOf(first) == folder;
    }
    // A structural change of the folder or above it makes the user lift the
    // refusal first; one below a linked folder's place is not made.
    bool frozenByLink(Side side, const std::string& path)
    {
        const auto link = m_links.find(side);
        return link != m_links.end() && within(link->second.first, path);
    }

    // --- Operations -------------------------------------------------------------
    Dated restoredDate()
    {
        Dated out;
        switch (m_saveRng() % 3)
        {
        case 0:
            out.seconds = m_archiveSecond - static_cast<long long>(m_saveRng() % (30 * 86400));
            out.nanos = static_cast<long>(m_saveRng() % 1000000000);
            out.how = "restored with cp -p";
            break;
        case 1:
            out.seconds = m_archiveSecond - 3600 * static_cast<long long>(m_saveRng() % 240);
            out.how = "restored, dated by touch -d";
            break;
        default:
            out.seconds = m_archiveSecond;
            out.how = "restored from an archive";
        }
        return out;
    }

    // How an editor saves: over the file in place, into a hidden temporary
    // file renamed over it, or with the file renamed to a backup ("name~"),
    // written anew and the backup removed.
    enum class Way
    {
        InPlace,
        TempRenamed,
        Backup
    };

    // A new text saved at path, over what the side held there.
    bool save(Side side, const std::string& path, const std::string& how, const SaveOptions& options = SaveOptions())
    {
        const View current = view(side);
        if (current.folders.count(path) || current.fileAbove(path))
            return false;
        if (side != Server &&
            (frozenByLink(side, path) || (!current.files.count(path) && refusedEntry(side, current, path))))
            return false;
        const std::string tag = newTag(side);
        // Drawn also when a size is given, so that the draws after it stay.
        const std::size_t drawn = randomSize();
        const std::string content = makeContent(tag, options.size > 0 ? options.size : drawn);
        long long seconds;
        long nanos;
        stampNow(seconds, nanos);
        std::string says;
        Dated restored;
        if (options.date)
            restored = *options.date;
        else if (m_draws.saves && m_saveRng() % 100 < 8)
            restored = restoredDate();
        if (!restored.how.empty() && side != Server && sameStamp(side, path, content.size(), restored))
            says = " (not restored: the file here has that size and time to the nanosecond, a change no look can see)";
        else if (!restored.how.empty())
        {
            seconds = restored.seconds;
            nanos = restored.nanos;
            says = " (" + restored.how + ")";
        }
        const Way way = side == Server || !m_draws.saves ? Way::InPlace : editorsWay();
        const int midway = way == Way::Backup && options.midway && current.files.count(path) && m_saveRng() % 3 == 0
                               ? 1 + static_cast<int>(m_saveRng() % 2)
                               : 0;
        if (way == Way::TempRenamed)
            says += " (as an editor: a hidden file renamed over it)";
        else if (way == Way::Backup && current.files.count(path))
            says += " (as an editor: renamed to " + nameIn(path) + "~" +
                    (current.files.count(path + "~") ? " over the one there" : "") + ", written anew, the backup removed" +
                    (midway ? "; its loop turns " + std::to_string(midway) + " time(s) midway" : "") + ")";
        const std::string op = opName(side, how + " " + path + " = " + tag + says);
        m_lastSave = {content.size(), seconds * 1000000 + nanos / 1000, tag};
        if (side == Server)
        {
            if (!server.putFile(USER, own + "/" + path, content, seconds))
                return false;
        }
        else if (!writeAsEditor(side, path, content, seconds, nanos, way, midway, op))
        {
            note(opName(side, how + " " + path + " = " + tag + ": its editor renamed the file to " + nameIn(path) +
                                  "~, and the loop placed a folder at its name (or a file above it) meanwhile: the save failed, "
                                  "the backup stays"));
            return true;
        }
        if (current.files.count(path))
            giveUp({{path, current.files.at(path)}}, op);
        m_texts.wrote(tag, op);
        note(op);
        return true;
    }

    // Half the saves of a client in place, a quarter each as editors make them.
    Way editorsWay()
    {
        const std::uint64_t draw = m_saveRng() % 4;
        return draw < 2 ? Way::InPlace : draw == 2 ? Way::TempRenamed : Way::Backup;
    }
    // A save that is the user's alone, not one of a pair.
    static SaveOptions userSave()
    {
        SaveOptions options;
        options.midway = true;
        return options;
    }

    // Whether the side's file at path has that size and date to the nanosecond.
    bool sameStamp(Side side, const std::string& path, std::size_t size, const Dated& date)
    {
        struct stat status;
        return ::stat(client(side).path(path).c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
               static_cast<std::size_t>(status.st_size) == size && status.st_mtim.tv_sec == date.seconds &&
               status.st_mtim.tv_nsec == date.nanos;
    }

    // The client's file written as the user's editor writes it. Renaming
    // the file to its backup replaces what the side held under the backup's
    // name (the backup of an earlier save, synced since, or a file of that
    // name), as an editor's save does. Midway, with the file renamed to its
    // backup, the client's loop may turn: what it placed at either name
    // meanwhile the user's save replaces or removes.
    // False when the editor could not write: the loop placed a folder at the
    // file's name (or a file at a folder above it) meanwhile; the editor
    // says so and leaves its backup, the text it held, where it is.
    bool writeAsEditor(Side side, const std::string& path, const std::string& content, long long seconds, long nanos,
                       Way way, int midway, const std::string& op)
    {
        SyncClient& c = client(side);
        const std::string file = c.path(path);
        if (way == Way::TempRenamed)
        {
            const std::string temp = c.path(inFolderOf(path, "." + nameIn(path) + ".sv" + std::to_string(m_tagCount)));
            c.writeFile(temp, content, seconds, nanos);
            std::rename(temp.c_str(), file.c_str());
            return true;
        }
        const std::string backup = path + "~";
        const View before = way == Way::Backup ? view(side) : View();
        if (way == Way::Backup && std::rename(file.c_str(), c.path(backup).c_str()) == 0)
        {
            giveUp(before, backup, op);
            for (int i = 0; i < midway; ++i)
            {
                clock.advanceMs(1000 + static_cast<long>(m_saveRng() % 1500));
                c.worker().checkForFSChanges();
                c.turn();
                watchOvertaken();
            }
            const View meanwhile = view(side);
            if (meanwhile.folders.count(path) || meanwhile.fileAbove(path))
                return false;
            for (const std::string& at : {path, backup})
                giveUp(meanwhile, at, op);
            c.writeFile(file, content, seconds, nanos);
            removeLocal(c.path(backup));
            return true;
        }
        c.writeFile(file, content, seconds, nanos);
        return true;
    }

    bool userOp(Side side)
    {
        const View current = view(side);
        const std::vector<std::string> files = filesOf(current);
        const std::vector<std::string> folders = foldersOf(current);
        const int kind = below(100);
        if (kind < 22 && !files.empty())
            return save(side, pick(files), "edits", userSave());
        if (kind < 50)
        {
            // A new file; when its name is taken, an edit. Now and then a
            // file under a name that is a folder elsewhere.
            const std::string path = chance(8) ? randomFolder() : randomFile();
            return save(side, path, "saves", userSave());
        }
        if (kind < 60 && !files.empty())
            return remove(side, current, pick(files));
        if (kind < 66 && !folders.empty())
            return remove(side, current, pick(folders));
        if (kind < 80 && !files.empty())
        {
            const std::string from = pick(files);
            // Moved anywhere, or renamed in its folder.
            return move(side, current, from, chance(50) ? randomFile() : inFolderOf(from, nameIn(randomFile())));
        }
        if (kind < 92 && !folders.empty())
        {
            const std::string from = pick(folders);
            return move(side, current, from,
                        chance(50) ? randomFolder() : inFolderOf(from, std::string(FOLDER_NAMES[below(4)]) + "x"));
        }
        return makeFolder(side, current, randomFolder());
    }

    bool remove(Side side, const View& current, const std::string& path)
    {
        if (side != Server)
        {
            if (frozenByLink(side, path))
                return false;
            if (within(m_refused[side], path))
                lift(side, "to remove " + path);
            else if (refusedEntry(side, current, path))
                return false;
        }
        if (side == Server ? !server.removeItem(USER, own + "/" + path) : !removeLocal(client(side).path(path)))
            return false;
        const std::string op = opName(side, "removes " + path);
        giveUp(current, path, op);
        note(op);
        return true;
    }

    static bool removeLocal(const std::string& path)
    {
        try
        {
            Poco::File(path).remove(true);
            return true;
        }
        catch (const Poco::Exception&)
        {
            return false;
        }
    }

    bool move(Side side, const View& current, const std::string& from, const std::string& to)
    {
        std::string target = to;
        if (!target.empty() && target[0] == '/')
            target.erase(0, 1);
        if (target.empty() || current.has(target) || current.fileAbove(target) || within(target, from))
            return false;
        if (side != Server)
        {
            if (frozenByLink(side, from) || frozenByLink(side, target))
                return false;
            if (within(m_refused[side], from))
                lift(side, "to move " + from);
            if (refusedEntry(side, current, from) || refusedEntry(side, current, target))
                return false;
        }
        const std::string op = opName(side, "moves " + from + " -> " + target);
        if (side == Server)
        {
            if (!parentOf(target).empty() && !current.folders.count(parentOf(target)))
                server.makeFolder(USER, own + "/" + parentOf(target));
            if (!server.moveItem(USER, own + "/" + from, own + "/" + target))
                return false;
        }
        else
        {
            if (!parentOf(target).empty())
                Poco::File(client(side).path(parentOf(target))).createDirectories();
            if (std::rename(client(side).path(from).c_str(), client(side).path(target).c_str()) != 0)
                return false;
        }
        note(op);
        return true;
    }

    bool makeFolder(Side side, const View& current, const std::string& path)
    {
        if (current.has(path) || current.fileAbove(path))
            return false;
        if (side == Server)
            server.makeFolder(USER, own + "/" + path);
        else
        {
            if (frozenByLink(side, path) || refusedEntry(side, current, path))
                return false;
            Poco::File(client(side).path(path)).createDirectories();
        }
        note(opName(side, "makes folder " + path));
        return true;
    }

    // The same name saved on both clients a moment apart.
    bool bothSave()
    {
        const std::vector<std::string> onA = filesOf(view(SideA));
        const std::string path = chance(50) && !onA.empty() ? pick(onA) : randomFile();
        const Pairing pair = pairing();
        const bool first = save(SideA, path, "saves (both)", pair.firstSave());
        const SaveStamp firstSave = m_lastSave;
        const long gap = below(2500);
        return saveSecond(SideB, path, "saves (both", first ? &firstSave : nullptr, pair, gap) || first;
    }

    // --- Pairs of saves -------------------------------------------------------
    // A one-character edit made on two machines keeps the file's size, and
    // two saves a moment apart often fall in one second: then size and
    // second cannot tell the two versions apart. Half the pairs share the
    // size, two thirds of those the second too (where the first save leaves
    // room in its second). Drawn from a stream of their own, so that a seed
    // makes the same operations and faults as before pairs could share them.
    // Now and then, from the stream of the saves, both are restored with
    // one old date (two machines restore one file, from backups of one
    // date): of one size and one second however far apart they are made.
    struct Pairing
    {
        bool oneSize = false;
        bool oneSecond = false;
        Dated restored; // how: empty when the pair is no restore

        SaveOptions firstSave() const
        {
            SaveOptions options;
            options.date = restored.how.empty() ? nullptr : &restored;
            return options;
        }
    };
    struct SaveStamp
    {
        std::size_t size = 0;
        long long micros = 0;
        std::string tag;
    };
    Pairing pairing()
    {
        Pairing out;
        if (m_draws.pairs == Pairs::Apart)
            return out;
        out.oneSize = m_pairRng() % 2 == 0;
        out.oneSecond = out.oneSize && m_pairRng() % 3 != 0;
        if (m_draws.saves && m_saveRng() % 4 == 0)
        {
            out.restored = restoredDate();
            out.oneSize = true;
        }
        return out;
    }

    // The second save of a pair, gapMs (as drawn) after the first (null when
    // the first was not made), of the given size (0: drawn) unless the pair
    // is of one size; how is the operation's name up to its closing
    // parenthesis, which says what the two share.
    bool saveSecond(Side side, const std::string& path, const std::string& how, const SaveStamp* first,
                    const Pairing& pair, long gapMs, std::size_t size = 0)
    {
        // The save is stamped 3 ms after the gap (stampNow): a pair of one
        // second folds the gap into what is left of the first one's second.
        const long long room = first ? 1000000 - 1 - 3000 - first->micros % 1000000 : -1;
        if (pair.oneSecond && room >= 0)
            gapMs %= static_cast<long>(room / 1000 + 1);
        clock.advanceMs(gapMs);
        SaveOptions options;
        options.size = first && pair.oneSize ? first->size : size;
        // A restored pair: the second one of the first's date, cp -p keeping
        // a nanosecond of its own.
        Dated restored = pair.restored;
        if (!restored.how.empty())
        {
            if (first)
                restored.seconds = first->micros / 1000000;
            if (restored.nanos != 0)
                restored.nanos = static_cast<long>(m_saveRng() % 1000000000);
            options.date = &restored;
        }
        std::string shares;
        if (first && pair.oneSize)
            shares = ", one size";
        if (first && (!restored.how.empty() || (first->micros + gapMs * 1000 + 3000) / 1000000 == first->micros / 1000000))
            shares += shares.empty() ? ", one second" : " and second";
        if (!save(side, path, how + shares + ")", options))
            return false;
        if (first && !m_manner.givesChecksum() && first->size == m_lastSave.size &&
            first->micros / 1000000 == m_lastSave.micros / 1000000)
        {
            // Told apart only by their bytes: a server that gives no checksum
            // leaves the client its size and second (README).
            const std::string where = " at " + path + ", on a server that gives no checksum";
            m_texts.inWindow(first->tag, NO_CHECKSUM, "of one size and second with " + m_lastSave.tag + where);
            m_texts.inWindow(m_lastSave.tag, NO_CHECKSUM, "of one size and second with " + first->tag + where);
            m_untellable.insert({first->tag, m_lastSave.tag});
            m_untellable.insert({m_lastSave.tag, first->tag});
        }
        return true;
    }

    // Some turns of one client's loop: a poll interval may pass, the change
    // monitor may report changes.
    void turns(Side side)
    {
        SyncClient& c = client(side);
        const bool wholePoll = chance(50);
        const int count = wholePoll ? 0 : 1 + below(3);
        note(opName(side, wholePoll ? "syncs" : "turns " + std::to_string(count) + " time(s)"));
        clock.advance(wholePoll ? 20 * 120 + 1 : below(130));
        if (wholePoll || chance(60))
            c.worker().checkForFSChanges();
        if (wholePoll)
            c.settle();
        else
            for (int i = 0; i < count; ++i)
                c.turn();
        watchOvertaken();
    }

    void randomStep()
    {
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            const int kind = below(100);
            if (kind < 30)
            {
                turns(randomClient());
                return;
            }
            if (kind < 75 && userOp(randomClient()))
                return;
            if (kind >= 75 && kind < 91 && userOp(Server))
                return;
            if (kind >= 91 && bothSave())
                return;
        }
    }

    // --- Faults ---------------------------------------------------------------
    // The faults by name, as FERRY_RANDOM_FAULTS lists them.
    enum FaultKind
    {
        StoredLate,
        Refused,
        Link,
        WaitThenRename,
        Kill,
        Restart,
        SlowUpload,
        NoDownload,
        NoUpload,
        RemovedAfterPass,
        RemovedInBatch,
        RemovedLate,
        UploadedAfterPass,
        ReplacedByFolder,
        BothInPieces,
        FAULT_KINDS
    };
    static const char* faultName(int fault)
    {
        static const char* const names[FAULT_KINDS] = {
            "late",   "refuse",     "link",        "waitrename", "kill",      "restart",   "limit",
            "download", "upload", "removepass", "removebatch", "removelate", "uploadpass", "asfolder", "pieces"};
        return names[fault];
    }
    // Every fault unless the list names some (separated by commas).
    static std::set<int> faultsWanted(const std::string& list)
    {
        std::set<int> out;
        for (int fault = 0; fault < FAULT_KINDS; ++fault)
            if (list.empty() || ("," + list + ",").find("," + std::string(faultName(fault)) + ",") != std::string::npos)
                out.insert(fault);
        return out;
    }

    // The fault of that kind, or of the next kind wanted; a plain step when
    // it has nothing to work on.
    void fault(int kind)
    {
        if (m_faults.empty())
        {
            randomStep();
            return;
        }
        while (!m_faults.count(kind))
            kind = (kind + 1) % FAULT_KINDS;
        bool done = true;
        switch (kind)
        {
        case StoredLate:
            done = crossingUploads(false);
            break;
        case Refused:
            done = refuseAFolder(randomClient());
            break;
        case Link:
            done = swapForLink(randomClient());
            break;
        case WaitThenRename:
            done = waitThenRenameOrRemove(randomClient());
            break;
        case Kill:
            killAndRestart(randomClient());
            break;
        case Restart:
        {
            const Side side = randomClient();
            note(opName(side, "restarts"));
            client(side).restart();
            break;
        }
        case SlowUpload:
            done = crossingUploads(true);
            break;
        case RemovedAfterPass:
            done = saveAfterRemoversPass();
            break;
        case RemovedInBatch:
            done = saveAmidRemovals();
            break;
        case RemovedLate:
            done = removalCarriedOutLate();
            break;
        case UploadedAfterPass:
            done = saveAfterUploadersPass();
            break;
        case ReplacedByFolder:
            done = replaceCopiedFileByFolder();
            break;
        case BothInPieces:
            done = bothSendInPieces();
            break;
        case NoDownload:
        {
            // Every file of that name, in any folder, until the end of the round.
            const std::string name = FILE_NAMES[below(4)];
            FerryTest::Fault refused =
                FerryTest::Fault::answer("/core/downloadfile", 500, "busy").where("filename", name);
            refused.times = -1;
            server.addFault(refused);
            m_roundFaults.push_back(refused);
            note(opName(Server, "refuses to serve files named " + name));
            break;
        }
        case NoUpload:
        {
            // Every upload into that folder, until the end of the round.
            const std::vector<std::string> folders = foldersOf(view(Server));
            const std::string folder = folders.empty() || chance(30) ? std::string() : pick(folders);
            FerryTest::Fault refused = FerryTest::Fault::answer("/upload", 503, "Busy")
                                           .where("path", own + (folder.empty() ? "" : "/" + folder));
            refused.times = -1;
            server.addFault(refused);
            m_roundFaults.push_back(refused);
            m_uploadsRefused.insert(folder);
            note(opName(Server, "refuses uploads into " + (folder.empty() ? std::string("My Files") : folder)));
            break;
        }
        }
        if (!done)
            randomStep();
    }

    bool refuseAFolder(Side side)
    {
        const std::vector<std::string> folders = foldersOf(view(side));
        if (folders.empty() || !m_refused[side].empty())
            return false;
        const std::string folder = pick(folders);
        if (frozenByLink(side, folder))
            return false;
        refuse(side, folder);
        note(opName(side, "folder " + folder + " refuses writes"));
        return true;
    }

    // A synced folder (or My Files itself) moved out of the sync folder and
    // a link to it put in its place, until the end of the round.
    bool swapForLink(Side side)
    {
        if (m_links.count(side))
            return false;
        const std::vector<std::string> folders = foldersOf(view(side));
        const std::string folder = chance(20) || folders.empty() ? std::string() : pick(folders);
        if (!folder.empty() && within(m_refused[side], folder))
            return false;
        if (folder.empty())
            lift(side, "to move My Files");
        const std::string place = folder.empty() ? client(side).myFiles() : client(side).path(folder);
        const std::string elsewhere = dir / ("elsewhere-" + std::to_string(++m_linkCount));
        Poco::File(elsewhere).createDirectories();
        const std::string moved = elsewhere + "/" + (folder.empty() ? std::string("My Files") : nameIn(folder));
        if (std::rename(place.c_str(), moved.c_str()) != 0 || ::symlink(moved.c_str(), place.c_str()) != 0)
            return false;
        m_links[side] = {folder, moved};
        note(opName(side, "swaps " + (folder.empty() ? std::string("My Files") : folder) + " for a link"));
        return true;
    }

    // The link goes and the folder comes back; now and then some of its
    // files were removed meanwhile (the user's doing).
    void putBack(Side side)
    {
        const auto link = m_links.find(side);
        if (link == m_links.end())
            return;
        const std::string folder = link->second.first;
        const std::string moved = link->second.second;
        m_links.erase(link);
        const std::string place = folder.empty() ? client(side).myFiles() : client(side).path(folder);
        std::string how = "puts " + (folder.empty() ? std::string("My Files") : folder) + " back";
        if (chance(30))
        {
            const View behind = localView(moved);
            for (const auto& file : behind.files)
                if (chance(50))
                {
                    const std::string op = opName(side, "removes " + file.first + " behind the link");
                    giveUp({file}, op);
                    note(op);
                    Poco::File(moved + "/" + file.first).remove();
                }
        }
        struct stat status;
        if (::lstat(place.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
            ::unlink(place.c_str());
        std::string target = place;
        if (::lstat(place.c_str(), &status) == 0)
        {
            // Something took the place meanwhile: the folder comes back beside it.
            target = place + "-back";
            how += " as " + nameIn(target);
        }
        Poco::File(parentOf(target)).createDirectories();
        if (std::rename(moved.c_str(), target.c_str()) != 0)
            how += " (failed)";
        note(opName(side, how));
    }

    // A server edit of a synced file that the client cannot place, because
    // its folder refuses writes; the user then makes the folder writable and
    // renames, moves or removes it before the next try.
    bool waitThenRenameOrRemove(Side side)
    {
        const View local = view(side);
        const View remote = view(Server);
        std::vector<std::string> candidates;
        for (const auto& file : local.files)
        {
            const auto there = remote.files.find(file.first);
            if (!isConflictCopy(file.first) && there != remote.files.end() && there->second == file.second &&
                !parentOf(file.first).empty() && !frozenByLink(side, parentOf(file.first)) && m_refused[side].empty())
                candidates.push_back(file.first);
        }
        if (candidates.empty())
            return false;
        const std::string file = pick(candidates);
        const std::string folder = parentOf(file);
        if (!save(Server, file, "edits (to wait)"))
            return false;
        refuse(side, folder);
        note(opName(side, "folder " + folder + " refuses writes; the client polls"));
        clock.advance(20 * 120 + 1);
        client(side).worker().checkForFSChanges();
        client(side).settle();
        const View now = view(side);
        if (chance(30))
            return remove(side, now, folder) || true;
        const std::string to = inFolderOf(folder, nameIn(folder) + "-renamed");
        if (!move(side, now, folder, chance(70) ? to : randomFolder()))
            lift(side, "the rename was not possible");
        return true;
    }

    // The same file saved on both clients; A's upload reaches the server
    // first and lands after B's: the server stores it late (until B has
    // synced), or A's upload crawls under the upload limit.
    bool crossingUploads(bool byLimit)
    {
        const std::vector<std::string> shared = filesOf(view(SideA));
        const std::string path = !shared.empty() && chance(70) ? pick(shared) : randomFile();
        const View onA = view(SideA);
        if (onA.folders.count(path) || onA.fileAbove(path) || frozenByLink(SideA, path) || frozenByLink(SideB, path))
            return false;
        lift(SideA, "before the crossing uploads");
        lift(SideB, "before the crossing uploads");
        const Pairing pair = pairing();
        if (!save(SideA, path, byLimit ? "saves (slow upload)" : "saves (stored late)", pair.firstSave()))
            return false;
        const SaveStamp firstSave = m_lastSave;
        const std::string late = view(SideA).files.at(path);
        const long gap = 200 + below(1800);
        const std::string overtaking =
            saveSecond(SideB, path, "saves (overtakes", &firstSave, pair, gap) ? view(SideB).files.at(path) : "";
        Quellstor::BandwidthLimiter* limiter = Quellstor::BandwidthLimiter::getBWLimiterInstance();
        if (byLimit)
        {
            if (!limiter->isInitialized())
                limiter->initBWLimiter(1, 64, -1);
            else
                limiter->setMaxBWLimitForUpload(64);
        }
        // A's upload of that very file, told from A's other uploads by its
        // folder and size. When another file of A's of that size may go into
        // that folder, nothing is held: a text counts to the window only when
        // that very upload landed over it.
        bool held = false;
        if (!byLimit)
        {
            const std::string folder = parentOf(path);
            const Poco::File::FileSize size = Poco::File(a->path(path)).getSize();
            held = !mayUploadAlike(SideA, path, size);
            if (held)
                server.addFault(FerryTest::Fault::holdStore("/upload")
                                    .where("path", own + (folder.empty() ? std::string() : "/" + folder))
                                    .where("filesize", std::to_string(size)));
        }
        {
            // Counts A's upload requests as they come (the limit holds none).
            FerryTest::RequestGate started(server, {"/upload"}, 0);
            clock.advance(20 * 120 + 1);
            a->worker().checkForFSChanges();
            Loop sender(*a);
            bool underway = sender.waitFor(
                [&] { return byLimit ? started.seen() > 0 : server.faults().waitForHeldStores(1, 20); });
            underway = underway && !sender.done();
            note(opName(SideA, underway              ? "upload underway"
                               : byLimit || held ? "sent no upload"
                                                 : "sent its uploads unheld: another of that size goes there"));
            if (underway)
            {
                clock.advanceMs(500);
                b->worker().checkForFSChanges();
                b->settle();
                note(opName(SideB, "synced while A's upload was underway"));
            }
            const bool overtakingStored = !overtaking.empty() && serverTag(path) == overtaking;
            const FerryTest::TreeItem overtakingRecord = serverRecord(path);
            if (!byLimit)
            {
                // A hold that hit nothing goes: no later upload waits for it.
                dropStepFaults();
                server.faults().releaseHeldStores();
            }
            sender.join();
            // The server stored A's upload, whose look found the version
            // A had, over B's, which it took meanwhile.
            if (held && overtakingStored && serverTag(path) == late)
            {
                const FerryTest::TreeItem lateRecord = serverRecord(path);
                m_overtaken.push_back({path, late, overtaking,
                                       lateRecord.size == overtakingRecord.size &&
                                           lateRecord.modified == overtakingRecord.modified});
            }
        }
        if (byLimit)
            limiter->setMaxBWLimitForUpload(-1);
        return true;
    }

    // Whether the side may send another file of that size into the folder of
    // path: one there that the server does not hold as the side does.
    bool mayUploadAlike(Side side, const std::string& path, Poco::File::FileSize size)
    {
        const View local = view(side);
        const View remote = view(Server);
        for (const auto& file : local.files)
        {
            if (file.first == path || parentOf(file.first) != parentOf(path))
                continue;
            const auto there = remote.files.find(file.first);
            if ((there == remote.files.end() || there->second != file.second) &&
                Poco::File(client(side).path(file.first)).getSize() == size)
                return true;
        }
        return false;
    }

    // The faults added for one step go; those of the round stay.
    void dropStepFaults()
    {
        server.faults().clear();
        for (const FerryTest::Fault& fault : m_roundFaults)
            server.addFault(fault);
    }

    // The loop of a client on a thread of its own until it has nothing left
    // to do, while the test goes on here.
    class Loop
    {
    public:
        explicit Loop(SyncClient& c)
            : m_thread([&c, this] {
                  c.settle();
                  m_done = true;
              })
        {
        }
        ~Loop() { join(); }
        Loop(const Loop&) = delete;
        Loop& operator=(const Loop&) = delete;

        bool done() const { return m_done; }
        // Asks reached() until it says so, the loop ends or a minute passed;
        // whether it said so.
        bool waitFor(const std::function<bool()>& reached)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!m_done && std::chrono::steady_clock::now() < deadline)
                if (reached())
                    return true;
            return false;
        }
        void join()
        {
            if (m_thread.joinable())
                m_thread.join();
        }

    private:
        std::atomic<bool> m_done{false};
        std::thread m_thread;
    };

    // --- Both clients send one file in pieces ----------------------------------
    // Both clients save one file of some pieces a moment apart (0.1 to 0.9 s,
    // now and then up to 7 s) and send it at once, under an upload limit, so
    // that their pieces take turns at the server. A server that gathers
    // pieces by name starts the file anew at either one's first piece and
    // refuses the other's next. One of the two texts lands and the other
    // stays with its author, the server's version beside it as a copy: once
    // both loops have come to their end, the server holds one of the two.
    // The file is one both hold as the server does, or a new one.
    bool bothSendInPieces()
    {
        const std::vector<std::string> shared = filesOf(view(SideA));
        const std::string path = !shared.empty() && chance(70) ? pick(shared) : randomFile();
        // Both hold what the server holds there (or nothing is there): a
        // version one of them has not seen rightly keeps its upload back.
        const std::string base = serverTag(path);
        const View remote = view(Server);
        if (remote.folders.count(path) || remote.fileAbove(path))
            return false;
        for (Side side : {SideA, SideB})
        {
            const View local = view(side);
            const auto there = local.files.find(path);
            if (local.folders.count(path) || local.fileAbove(path) || frozenByLink(side, path) ||
                copyBeside(local, path) || m_uploadsRefused.count(parentOf(path)) ||
                (there == local.files.end() ? std::string() : there->second) != base)
                return false;
        }
        lift(SideA, "before both send one file");
        lift(SideB, "before both send one file");
        const Pairing pair = pairing();
        SaveOptions first = pair.firstSave();
        first.size = static_cast<std::size_t>(PIECE * (2 + below(4)) + below(static_cast<int>(PIECE)));
        if (!save(SideA, path, "saves (to send in pieces)", first))
            return false;
        const SaveStamp firstSave = m_lastSave;
        const long gap = chance(80) ? 100 + below(800) : 1000 + below(6000);
        const std::size_t secondSize = static_cast<std::size_t>(PIECE * (2 + below(4)) + below(static_cast<int>(PIECE)));
        const bool both = saveSecond(SideB, path, "saves (to send in pieces", &firstSave, pair, gap, secondSize);
        const std::string texts[2] = {view(SideA).files.at(path), both ? view(SideB).files.at(path) : ""};
        Quellstor::BandwidthLimiter* limiter = Quellstor::BandwidthLimiter::getBWLimiterInstance();
        if (!limiter->isInitialized())
            limiter->initBWLimiter(1, PIECES_LIMIT_KB, -1);
        else
            limiter->setMaxBWLimitForUpload(PIECES_LIMIT_KB);
        clock.advance(20 * 120 + 1);
        a->worker().checkForFSChanges();
        b->worker().checkForFSChanges();
        {
            Loop sendA(*a);
            Loop sendB(*b);
        }
        limiter->setMaxBWLimitForUpload(-1);
        settlePastCutPauses(path, texts, both);
        const std::string now = serverTag(path);
        note(opName(Server, "holds " + path + " = " + (now.empty() ? std::string("nothing") : now) +
                                " once both loops sent it at once"));
        watchOvertaken();
        if (both && now != texts[0] && now != texts[1])
            m_violations.push_back(
                "round " + std::to_string(m_round) + ": A and B sent " + path + " (" + texts[0] + ", " + texts[1] +
                ") in pieces at once; once both loops came to their end the server held " +
                (now.empty() ? std::string("nothing") : now) + ", neither text: " +
                (isMixed(now) ? "a file gathered from both uploads' pieces was taken for one of them"
                              : "the two uploads cut each other"));
        return true;
    }

    // An upload the server cut starts the file again only after its pause
    // (CutUploads), and a loop that waits for it has come to its end: while
    // the server holds neither text, the clock moves past the longest pause
    // and both loops come round again, so that a pause is not taken for a
    // loss. A few times at most: two uploads that keep cutting each other
    // are a loss.
    void settlePastCutPauses(const std::string& path, const std::string (&texts)[2], bool both)
    {
        const long longestPause = static_cast<long>(2 * Varmel::Sync::CutUploads::Pauses().capSeconds + 1);
        for (int round = 0; round < 3; ++round)
        {
            const std::string now = serverTag(path);
            if (now == texts[0] || (both && now == texts[1]))
                return;
            clock.advance(longestPause);
            a->worker().checkForFSChanges();
            b->worker().checkForFSChanges();
            Loop sendA(*a);
            Loop sendB(*b);
        }
    }

    // Whether a conflict copy of the file at path lies beside it.
    static bool copyBeside(const View& view, const std::string& path)
    {
        for (const auto& file : view.files)
            if (parentOf(file.first) == parentOf(path) && isConflictCopy(nameIn(file.first)) &&
                copiedName(nameIn(file.first)) == nameIn(path))
                return true;
        return false;
    }

    // --- A file's conflict copy and a folder of its name ------------------------
    // The side's files that have a conflict copy beside them: (file, copy).
    std::vector<std::pair<std::string, std::string>> copiedFiles(Side side)
    {
        const View local = view(side);
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& file : local.files)
        {
            const std::string name = nameIn(file.first);
            const std::string original = inFolderOf(file.first, copiedName(name));
            if (isConflictCopy(name) && !isConflictCopy(parentOf(file.first)) && local.files.count(original) &&
                !frozenByLink(side, original))
                out.emplace_back(original, file.first);
        }
        return out;
    }

    // A crossing edit leaves a conflict copy beside a file (one is made when
    // there is none: the other client's edit goes up first, and this one's
    // pass brings it beside its own); the user then replaces the file by a
    // folder of its name holding a file. The copy holds back only the file
    // it was made for: the folder and what it holds go up, and so does the
    // rest of the client's changes (see checkHeldBack).
    bool replaceCopiedFileByFolder()
    {
        Side side = randomClient();
        std::vector<std::pair<std::string, std::string>> found = copiedFiles(side);
        if (found.empty())
        {
            side = otherClient(side);
            found = copiedFiles(side);
        }
        if (found.empty())
        {
            const Side first = otherClient(side);
            const std::string path = syncedItem(side, false);
            const View there = view(first);
            if (path.empty() || !there.files.count(path) || there.files.at(path) != serverTag(path) ||
                frozenByLink(first, path))
                return false;
            if (!save(first, path, "edits (crossing)"))
                return false;
            syncOnce(first);
            if (!save(side, path, "edits (crossing)"))
                return false;
            syncOnce(side);
            found = copiedFiles(side);
            if (found.empty())
            {
                note(opName(side, "has no conflict copy of " + path));
                return true;
            }
        }
        const std::pair<std::string, std::string> copied = pick(found);
        if (!remove(side, view(side), copied.first))
            return false;
        save(side, copied.first + "/" + FILE_NAMES[below(4)],
             "saves (a folder in place of the file, " + nameIn(copied.second) + " beside it)");
        syncOnce(side);
        return true;
    }

    // --- Removals raced by saves ------------------------------------------------
    static Side otherClient(Side side) { return side == SideA ? SideB : SideA; }

    // The side's loop, with nothing left to do afterwards: its changes are
    // on the server.
    void syncOnce(Side side)
    {
        note(opName(side, "syncs"));
        clock.advance(20 * 120 + 1);
        client(side).worker().checkForFSChanges();
        client(side).settle();
        watchOvertaken();
    }

    // A folder (or a file with the same text) that the side holds as the
    // server does; empty when there is none.
    std::string syncedItem(Side side, bool folder)
    {
        const View local = view(side);
        const View remote = view(Server);
        std::vector<std::string> out;
        if (folder)
        {
            for (const std::string& path : foldersOf(local))
                if (remote.folders.count(path) && !frozenByLink(side, path))
                    out.push_back(path);
        }
        else
        {
            for (const auto& file : local.files)
            {
                const auto there = remote.files.find(file.first);
                if (!isConflictCopy(file.first) && there != remote.files.end() && there->second == file.second &&
                    !frozenByLink(side, file.first))
                    out.push_back(file.first);
            }
        }
        return out.empty() ? std::string() : pick(out);
    }

    struct Removal
    {
        Side remover;
        std::string target; // empty: nothing was removed
        bool folder;
    };
    // A client's user removes a folder (mostly) or a file that is on the
    // server as the client holds it, right after the client synced.
    Removal removeSynced()
    {
        Removal removal{randomClient(), std::string(), chance(70)};
        syncOnce(removal.remover);
        removal.target = syncedItem(removal.remover, removal.folder);
        if (removal.target.empty())
            removal.target = syncedItem(removal.remover, removal.folder = !removal.folder);
        if (!removal.target.empty() && !remove(removal.remover, view(removal.remover), removal.target))
            removal.target.clear();
        return removal;
    }

    // A save into what another client removes: a new text over the file, or
    // a new file in the folder, now and then in a new subfolder of it. A
    // client writer syncs, so that the text is on the server; a client that
    // cannot write there leaves it to the server's writer.
    void saveInto(Side writer, const std::string& target, bool folder)
    {
        std::string path = target;
        if (folder)
            path += (chance(40) ? "/" + std::string(FOLDER_NAMES[below(4)]) + "x" : std::string()) + "/" +
                    FILE_NAMES[below(4)];
        if (save(writer, path, "saves into " + target + ":"))
        {
            if (writer != Server)
                syncOnce(writer);
        }
        else if (writer != Server)
            save(Server, path, "saves into " + target + ":");
    }

    // A turn of the side's loop that polls and then scans the sync folder:
    // the changes found go to the server at its next poll.
    void scanChanges(Side side)
    {
        clock.advance(20 * 120 + 1);
        client(side).worker().checkForFSChanges();
        client(side).turn();
        watchOvertaken();
    }

    // The side's loop runs on a thread of its own until the gate holds one
    // of its requests (or the loop has nothing left to do); while it holds,
    // the clock moves on and `meanwhile` runs; then the loop goes on to its end.
    // The hold lasts a moment of real time too: a look at the server that
    // the side made before it is then older than any a removal may trust,
    // on any clock.
    void runUntilHeld(Side side, FerryTest::RequestGate& gate, const std::string& what,
                      const std::function<void()>& meanwhile)
    {
        Loop loop(client(side));
        const bool held = gate.waitHeld(std::chrono::seconds(120), [&loop] { return loop.done(); });
        note(opName(side, held ? what : "sent no such request"));
        if (held)
        {
            const auto over = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            clock.advanceMs(200 + below(800));
            meanwhile();
            std::this_thread::sleep_until(over);
        }
        gate.release();
        loop.join();
        watchOvertaken();
    }

    // A client removes a folder or a file; right after its server pass read
    // the changes, and before its removal goes, another side saves into it:
    // the answer of that pass waits meanwhile. The client never saw that
    // text; its removal must not take it.
    bool saveAfterRemoversPass()
    {
        const Removal removal = removeSynced();
        if (removal.target.empty())
            return false;
        saveAfterPass(removal.remover, removal.target, removal.folder);
        return true;
    }

    // The side's change goes to the server at its next pass; right after
    // that pass read the changes, and before the change goes, the other
    // client or the server's writer saves into target (a file, or a folder).
    void saveAfterPass(Side side, const std::string& target, bool folder)
    {
        scanChanges(side);
        // The next pass's first read: the folder list, whose status sets say
        // whether a delta follows.
        FerryTest::RequestGate pass(
            server, {"/app/sync/getsyncfolderlist", "/app/sync/getsyncfolderstatusset", "/app/sync/getsyncdelta"}, 1,
            FerryTest::RequestGate::Hold::Answer);
        const Side writer = chance(50) ? otherClient(side) : Server;
        runUntilHeld(side, pass, "server pass read, its answer held", [&] { saveInto(writer, target, folder); });
    }

    // A client's user edits a file that the client holds as the server does;
    // right after the client's next server pass read the changes, and before
    // its upload goes, another side saves over the same file: the answer of
    // that pass waits meanwhile. The client never saw that text; its upload
    // must not replace it.
    bool saveAfterUploadersPass()
    {
        const Side uploader = randomClient();
        syncOnce(uploader);
        const std::string path = syncedItem(uploader, false);
        if (path.empty() || !save(uploader, path, "edits (to upload)"))
            return false;
        saveAfterPass(uploader, path, false);
        return true;
    }

    // A client removes hundreds of files of one folder and a subfolder of it
    // (the folder stays), one request each; while its removals are under
    // way, another side saves over a file and into the subfolder whose
    // removals are still to come. The first files come from the server's
    // writer and reach both clients first.
    bool saveAmidRemovals()
    {
        const std::string folder = randomFolder();
        const View remote = view(Server);
        if (remote.files.count(folder) || remote.fileAbove(folder))
            return false;
        if (frozenByLink(SideA, folder) || frozenByLink(SideB, folder))
            return false;
        for (Side side : {SideA, SideB})
            if (!m_refused[side].empty() && (within(m_refused[side], folder) || within(folder, m_refused[side])))
                lift(side, "before the many files");
        const std::string batch = folder + "/m" + std::to_string(++m_batchCount);
        const int count = 100 + below(200);
        const std::string made = opName(Server, "saves " + std::to_string(count) + " files " + batch + "-*.txt and " +
                                                    batch + "q/x.txt");
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i)
            paths.push_back(batch + "-" + std::to_string(i) + ".txt");
        paths.push_back(batch + "q/x.txt");
        for (const std::string& path : paths)
        {
            const std::string tag = newTag(Server);
            long long seconds;
            long nanos;
            stampNow(seconds, nanos);
            if (server.putFile(USER, own + "/" + path, makeContent(tag, 10 + below(40)), seconds))
                m_texts.wrote(tag, made);
        }
        note(made);
        syncBoth(chance(50));

        const Side remover = randomClient();
        const View local = view(remover);
        std::vector<std::pair<std::string, std::string>> removed;
        for (const std::string& path : paths)
            if (local.files.count(path) && removeLocal(client(remover).path(path)))
                removed.emplace_back(path, local.files.at(path));
        const std::string op =
            opName(remover, "removes " + std::to_string(removed.size()) + " of them and " + batch + "q");
        removeLocal(client(remover).path(batch + "q"));
        giveUp(removed, op);
        note(op);

        scanChanges(remover);
        // So many removals at once wait for the user's approval: given.
        const int items = static_cast<int>(removed.size()) + 1;
        client(remover).worker().changesApproved(items);
        note(opName(remover, "approves the removal of " + std::to_string(items) + " items"));
        FerryTest::RequestGate removals(server, {"/app/explorer/deletefile"}, 1 + below(10),
                                        FerryTest::RequestGate::Hold::Answer);
        const Side writer = chance(50) ? otherClient(remover) : Server;
        runUntilHeld(remover, removals, "removals under way, the answer of one held", [&] {
            // Removals go several at a time: the others sent with the held
            // one are carried out first (a save that lands while they are on
            // their way is in the window no client can close).
            removals.waitQuiet(std::chrono::milliseconds(150));
            // Among what the remover removes, what the server still holds.
            const View now = view(Server);
            std::vector<std::string> toCome;
            for (const auto& file : removed)
                if (now.files.count(file.first))
                    toCome.push_back(file.first);
            if (!toCome.empty())
                saveInto(writer, pick(toCome), false);
            if (now.folders.count(batch + "q"))
                saveInto(writer, batch + "q", true);
        });
        return true;
    }

    // A client removes a folder or a file, and the server carries the
    // removal out late: it answers at once, another side saves into the
    // item, and only then does the removal take it, with what was saved.
    // That is the window no client can close: a text saved after the
    // server answered the removal, taken by it, and nowhere afterwards is
    // counted to it; any other loss stays a violation.
    bool removalCarriedOutLate()
    {
        const Removal removal = removeSynced();
        if (removal.target.empty())
            return false;
        const Side remover = removal.remover;
        const std::string& target = removal.target;
        const std::string parent = parentOf(target);
        server.addFault(FerryTest::Fault::holdRemoval("/app/explorer/deletefile")
                            .where("path", own + (parent.empty() ? std::string() : "/" + parent))
                            .where("name", nameIn(target)));
        scanChanges(remover);
        {
            // The removal is answered at once: the loop goes on to its end.
            Loop loop(client(remover));
            loop.waitFor([this] { return server.faults().waitForHeldStores(1, 20); });
        }
        const bool held = server.faults().heldStores() > 0;
        dropStepFaults();
        note(opName(Server, held ? "answers the removal of " + target + " and holds it"
                                 : "was sent no removal of " + target));
        if (!held)
            return true;
        const std::set<std::string> before = tagsWithin(target);
        const Side writer = chance(50) ? otherClient(remover) : Server;
        saveInto(writer, target, removal.folder);
        const std::set<std::string> saved = tagsWithin(target);
        server.faults().releaseHeldStores();
        if (!server.faults().waitForLateChanges(60000))
            m_violations.push_back("round " + std::to_string(m_round) + ": the late removal of " + target +
                                   " was not carried out");
        note(opName(Server, "carries out the removal of " + target));
        const View after = view(Server);
        std::set<std::string> left;
        for (const auto& file : after.files)
            left.insert(file.second);
        for (const std::string& tag : saved)
            if (!before.count(tag) && !left.count(tag))
                m_texts.inWindow(tag, faultName(RemovedLate),
                                 "saved into " + target + " after the server answered its removal by " +
                                     nameOf(remover) + ", which it carried out later over it");
        return true;
    }

    // The tags of the server's files at or below path.
    std::set<std::string> tagsWithin(const std::string& path)
    {
        std::set<std::string> out;
        for (const auto& file : view(Server).filesWithin(path))
            out.insert(file.second);
        return out;
    }

    // The client runs in a process of its own from its folders and database
    // and is killed: when the server has taken its n-th request that moves
    // data (an upload, a download, a delta, a change of the tree; the
    // request is then handled without it), or right after its n-th change
    // of the sync folder. Then it starts again here. Changes on both sides
    // before give it work to do; a run that ends first is a plain restart.
    void killAndRestart(Side side)
    {
        SyncClient& c = client(side);
        const bool atRequest = chance(50);
        for (int i = below(3); i > 0; --i)
            userOp(side);
        for (int i = atRequest ? below(2) : 1 + below(3); i > 0; --i)
            userOp(Server);
        lift(side, "before the kill");
        const int killAt = 1 + below(4);
        const std::string outcome =
            FerryTest::runAndKill(server, c, clock, atRequest, killAt, m_draws.smallPieces ? PIECE : 0);
        note(opName(side, "runs in a process of its own: " + outcome));
        clock.advance(2 * (20 * 120 + 1) + 600);
        c.start();
    }

    // --- End of a round ---------------------------------------------------------
    bool setUpFirstFiles()
    {
        m_round = 0;
        note("--- first files");
        const int count = 3 + below(6);
        for (int i = 0; i < count; ++i)
            save(Server, randomFile(), "saves");
        return endRound();
    }

    // All sides settle: both loops run until neither has anything to do and
    // two rounds in a row leave the three trees as they were.
    bool quiesce()
    {
        std::string last;
        for (int i = 0; i < 12; ++i)
        {
            approveHeldRemovals();
            const bool settled = syncBoth(chance(50));
            const std::string now = snapshot();
            if (settled && now == last)
                return true;
            last = now;
        }
        return false;
    }
    // A user who removed many synced files at once is asked to approve
    // them ("Delete approval needed"), and does.
    void approveHeldRemovals()
    {
        for (Side side : {SideA, SideB})
        {
            const int pending = client(side).worker().pendingApproval();
            if (pending <= 0)
                continue;
            // Given at once, and the client goes on at once, as when the
            // user answers the request.
            client(side).worker().changesApproved(pending);
            note(opName(side, "approves the removal of " + std::to_string(pending) + " held items"));
            client(side).settle();
            watchOvertaken();
        }
    }
    // Each client once, watching the overtaken texts after each: which of
    // them sees a late version first matters.
    bool syncBoth(bool bFirst)
    {
        return syncAll(1, bFirst, [this] { watchOvertaken(); });
    }

    std::string serverTag(const std::string& path)
    {
        std::string content;
        return server.readFile(USER, own + "/" + path, content) ? textOf(content) : std::string();
    }

    // The window no client can close: the server stored A's upload late,
    // over B's text, after A's look before the upload had found the version
    // A had. B keeps its text when it sees the late version (it does not
    // follow from B's). When that version is replaced on the server before
    // B has seen it (it is nowhere in B's folder), by a writer who had it,
    // B cannot tell the new version from one made on top of its own text;
    // if B's text is then nowhere, it is counted as lost to the window, not
    // as a violation. A late version that is moved or removed instead stays
    // watched: B can tell it from its own text by its size and second, or
    // by the bytes of the moved file; but not one of B's size and second
    // that left the server before any pass of B met it (removed, or moved
    // and then replaced): a removal tells nothing more of what it removed,
    // and no bytes of it are left. A pass of B that met the late version,
    // wherever it was (B's record of it took its stamp), could tell it from
    // B's text, by its size and second or the server's checksum: it is no
    // longer watched, and a text lost after that is a violation, however
    // the late version went. Watched after every operation and every run
    // of a client's loop: one step may replace the late version and then
    // remove the replacement, which B cannot tell either.
    void watchOvertaken()
    {
        if (m_overtaken.empty())
            return;
        std::set<std::string> onB;
        for (const auto& file : view(SideB).files)
            onB.insert(file.second);
        for (auto it = m_overtaken.begin(); it != m_overtaken.end();)
        {
            const std::string now = serverTag(it->path);
            if (onB.count(it->late) || bMet(it->late))
                it = m_overtaken.erase(it);
            else if (!now.empty() && now != it->late)
            {
                m_texts.inWindow(it->text, faultName(StoredLate),
                                 "overtaken by " + it->late + ", stored late by the server, which " + now +
                                     " replaced at " + it->path + " before B saw it");
                it = m_overtaken.erase(it);
            }
            else if (now.empty() && it->sameStamp && serverPathOf(it->late).empty())
            {
                m_texts.inWindow(it->text, faultName(StoredLate),
                                 "overtaken by " + it->late + ", stored late by the server with the size and second "
                                     "of B's text, which left " + it->path + " and the server before B saw it");
                it = m_overtaken.erase(it);
            }
            else
                ++it;
        }
    }

    // Where the server holds the text of that tag; empty when nowhere.
    std::string serverPathOf(const std::string& tag)
    {
        for (const auto& file : view(Server).files)
            if (file.second == tag)
                return file.first;
        return std::string();
    }

    // Whether a pass of B met the server's file that holds the text of that
    // tag: B's record of it there carries the server's stamp of it.
    bool bMet(const std::string& tag)
    {
        const std::string path = serverPathOf(tag);
        const boost::shared_ptr<Varmel::Sync::FSSyncDB> db = b->db();
        if (path.empty() || !db)
            return false;
        const FerryTest::TreeItem there = serverRecord(path);
        const Varmel::Sync::FSSyncRecordPtr record = db->getFSSyncRecord(own + "/" + path);
        return record && record->deleted != 1 && static_cast<long long>(record->updateVersion) == there.updateVersion &&
               record->updatePeer == there.updatePeer;
    }

    // The server's record of the live item at path; an empty one when none.
    FerryTest::TreeItem serverRecord(const std::string& path)
    {
        for (const FerryTest::TreeItem& item : server.records(USER))
            if (!item.deleted && item.path == own + "/" + path)
                return item;
        return FerryTest::TreeItem();
    }

    std::string snapshot()
    {
        std::ostringstream out;
        for (Side side : {SideA, SideB, Server})
        {
            const View v = view(side);
            out << nameOf(side) << ":";
            for (const auto& file : v.files)
                out << file.first << "=" << file.second << ";";
            for (const std::string& folder : v.folders)
                out << folder << "/;";
        }
        return out.str();
    }

    // Every text not given up is somewhere; every file holds a text written here.
    void checkTexts(const std::string& when)
    {
        std::map<std::string, std::vector<std::string>> places;
        for (Side side : {Server, SideA, SideB})
            for (const auto& file : view(side).files)
                places[file.second].push_back(std::string(nameOf(side)) + ":" + file.first);
        m_texts.check(places, when, "r" + std::to_string(m_round), m_violations, m_windowLosses);
    }

    // Once all sides settled, before the user settles the conflict copies:
    // each sync folder holds what the server holds, but for the copies and
    // the files they were made for. A copy holds back only its own file, not
    // a folder of a name it matches, nor the rest of the client's changes.
    void checkHeldBack(const std::string& when)
    {
        const View remote = view(Server);
        for (Side side : {SideA, SideB})
        {
            const View local = view(side);
            std::set<std::string> held;
            for (const auto& file : local.files)
                if (isConflictCopy(nameIn(file.first)))
                    held.insert(inFolderOf(file.first, copiedName(nameIn(file.first))));
            // A file at a held name is the copy's; a folder there is not.
            const auto apart = [&held](const std::string& file) { return isConflictCopy(file) || held.count(file); };
            std::string differences;
            for (const auto& file : local.files)
            {
                const auto there = remote.files.find(file.first);
                const std::string theirs = there == remote.files.end() ? "(missing)" : there->second;
                if (!apart(file.first) && theirs != file.second && !m_untellable.count({file.second, theirs}))
                    differences += "  " + file.first + ": " + file.second + " | " + theirs + "\n";
            }
            for (const auto& file : remote.files)
                if (!apart(file.first) && !local.files.count(file.first))
                    differences += "  " + file.first + ": (missing) | " + file.second + "\n";
            for (const std::string& folder : local.folders)
                if (!isConflictCopy(folder) && !remote.folders.count(folder))
                    differences += "  " + folder + "/: folder | (missing)\n";
            for (const std::string& folder : remote.folders)
                if (!isConflictCopy(folder) && !local.folders.count(folder))
                    differences += "  " + folder + "/: (missing) | folder\n";
            if (!differences.empty())
                m_violations.push_back(when + ", before the conflict copies were settled: " + nameOf(side) +
                                       " and the server differ where no copy holds a file back (client | server):\n" +
                                       differences);
        }
    }

    // The user settles the conflict copies: each is removed (the local file
    // is kept) or kept under a name of its own.
    bool settleConflicts()
    {
        bool any = false;
        for (Side side : {SideA, SideB})
        {
            const View current = view(side);
            for (const auto& file : current.files)
            {
                const std::string name = nameIn(file.first);
                if (name.find("(Conflict_") == std::string::npos)
                    continue;
                any = true;
                if (chance(50))
                {
                    const std::string op = opName(side, "removes the conflict copy " + file.first);
                    giveUp({file}, op);
                    note(op);
                    Poco::File(client(side).path(file.first)).remove();
                }
                else
                {
                    const std::string::size_type dot = name.rfind('.');
                    const std::string base = name.substr(0, name.find("(Conflict_"));
                    const std::string kept =
                        inFolderOf(file.first, base + "-kept" + std::to_string(++m_keptCount) +
                                                   (dot == std::string::npos ? "" : name.substr(dot)));
                    note(opName(side, "keeps the conflict copy " + file.first + " as " + kept));
                    std::rename(client(side).path(file.first).c_str(), client(side).path(kept).c_str());
                }
            }
        }
        return any;
    }

    bool endRound()
    {
        server.faults().clear();
        m_roundFaults.clear();
        m_uploadsRefused.clear();
        for (Side side : {SideA, SideB})
        {
            lift(side, "end of round");
            putBack(side);
        }
        const std::string when = "round " + std::to_string(m_round);
        if (!quiesce())
            m_violations.push_back(when + ": the clients did not settle");
        checkTexts(when);
        // Also where the clients did not settle: it tells what stayed behind.
        checkHeldBack(when);
        m_overtaken.clear();
        for (int settling = 0; settling < 4 && m_violations.empty() && settleConflicts(); ++settling)
        {
            if (!quiesce())
                m_violations.push_back(when + ": the clients did not settle after the conflicts were settled");
            checkTexts(when + ", conflicts settled");
        }
        if (m_violations.empty())
        {
            const FerryTest::SyncTree remote = tagsOnly(serverTree());
            const FerryTest::SyncTree locals[2] = {tagsOnly(a->tree(true)), tagsOnly(b->tree(true))};
            for (SyncClient* c : {a.get(), b.get()})
            {
                FerryTest::SyncTree local = locals[c == a.get() ? 0 : 1];
                const FerryTest::SyncTree& other = locals[c == a.get() ? 1 : 0];
                for (auto& entry : local.entries)
                {
                    const auto there = remote.entries.find(entry.first);
                    if (there == remote.entries.end() || entry.second.folder || there->second.folder)
                        continue;
                    // Told apart only by their bytes, which the server never names.
                    if (m_untellable.count({entry.second.content, there->second.content}))
                    {
                        entry.second = there->second;
                        continue;
                    }
                    if (entry.second.content != there->second.content || entry.second.size != there->second.size)
                        continue;
                    // A text that went up over a version saved later is
                    // dated after that version on the server; the file here
                    // keeps the time the user saved it. And when both users
                    // made the same change (the same file moved to the same
                    // name), the server has the other client's file with its
                    // time, and this client keeps its own file, which holds
                    // that text already.
                    const auto theirs = other.entries.find(entry.first);
                    const bool sameChangeThere = theirs != other.entries.end() && !theirs->second.folder &&
                                                 theirs->second.content == entry.second.content &&
                                                 theirs->second.modified == there->second.modified;
                    if (entry.second.modified < there->second.modified || sameChangeThere)
                        entry.second.modified = there->second.modified;
                }
                if (!(local == remote))
                    m_violations.push_back(when + ": " + (c == a.get() ? "A" : "B") +
                                           " and the server differ (client | server):\n" + local.differences(remote));
            }
        }
        return m_violations.empty();
    }

    std::string report()
    {
        std::ostringstream out;
        out << "seed " << m_seed << ", settings " << m_settings << ", round " << m_round << "\n"
            << "server: " << m_manner.describe() << " (" << m_manner.words() << ")"
            << (m_draws.saves ? "; saves drawn: restores and editors' saves" : "; saves in place, dated when made")
            << (m_draws.smallPieces ? "; pieces of " + std::to_string(PIECE / 1024) + " KiB" : std::string()) << "\n";
        for (const std::string& violation : m_violations)
            out << "VIOLATION " << violation << "\n";
        for (const std::string& loss : m_windowLosses)
            out << "WINDOW " << loss << "\n";
        out << "replay: " << replayCommand() << "\noperations:\n";
        for (const std::string& op : m_ops)
            out << "  " << op << "\n";
        if (const char* keep = std::getenv("FERRY_RANDOM_KEEP"))
        {
            std::ostringstream name;
            name << keep << "/seed-" << m_seed << "-" << m_settings;
            std::ofstream file(name.str() + ".log");
            file << out.str() << "\nlog:\n";
            for (const auto& line : log.lines())
                file << line.logger << " " << line.priority << " " << line.text << "\n";
            out << "log: " << name.str() << ".log\n";
        }
        return out.str();
    }

    const ClientSettings m_settings;
    const std::uint64_t m_seed;
    const int m_rounds;
    std::function<void(const std::string&)> m_progress;
    std::mt19937_64 m_rng;
    const Draws m_draws;
    std::mt19937_64 m_pairRng;
    std::mt19937_64 m_mannerRng;
    std::mt19937_64 m_saveRng;
    Manner m_manner;
    // The date of the archive the users restore from (seconds since 1970).
    long long m_archiveSecond = 0;
    // The size and time of the last save made.
    SaveStamp m_lastSave;
    int m_round = 0;
    int m_opCount = 0;
    int m_tagCount = 0;
    int m_linkCount = 0;
    int m_keptCount = 0;
    int m_batchCount = 0;
    const std::string m_faultList;
    const std::set<int> m_faults;
    // Faults are drawn among the kinds up to the last one wanted, so that a
    // list of older kinds replays as it did before newer kinds came.
    const int m_faultKinds;
    TextLedger m_texts;
    std::vector<std::string> m_ops;
    std::vector<std::string> m_violations;
    std::vector<std::string> m_windowLosses;
    // B's texts that an upload the server stored late landed over, while
    // B has not seen that late version: (path, late text, B's text).
    struct Overtaken
    {
        std::string path;
        std::string late;
        std::string text;
        // The late version has the size and second of B's.
        bool sameStamp = false;
    };
    std::vector<Overtaken> m_overtaken;
    // Pairs of texts (both ways) that only their bytes tell apart, on a
    // server that gives no checksum: a client may hold the one while the
    // server holds the other, each taken for the other (see saveSecond).
    std::set<std::pair<std::string, std::string>> m_untellable;
    std::unique_ptr<FerryTest::FaultyReplaceFileSystem> m_fileSystems[2];
    std::string m_refused[2];
    // The server's faults of this round, lifted at its end.
    std::vector<FerryTest::Fault> m_roundFaults;
    // The folders the server refuses uploads into, this round.
    std::set<std::string> m_uploadsRefused;
    // A linked folder per client: its place ("" for My Files) and where it went.
    std::map<Side, std::pair<std::string, std::string>> m_links;
};

// ---------------------------------------------------------------------------

// A seed, the settings, the faults it uses (empty for all) and what it draws
// beside them (a seed found before the server's manner and the saves were
// drawn names its pairs of saves: Draws(pairs) replays it as found).
using SeedCase = std::tuple<std::uint64_t, ClientSettings, std::string, Draws>;

class RandomTwoClient : public ::testing::TestWithParam<SeedCase>
{
};

std::string seedCaseName(const ::testing::TestParamInfo<SeedCase>& info)
{
    std::ostringstream name;
    name << "Seed" << std::get<0>(info.param) << "_" << std::get<1>(info.param);
    if (!std::get<2>(info.param).empty())
        name << "_SomeFaults";
    return name.str();
}

// The faults of every kind but the crossing uploads.
const char* const NO_CROSSING = "refuse,link,waitrename,kill,restart,download,upload";
// The kinds there were before the saves raced with removals: seeds found
// then replay the same operations with them.
const char* const BEFORE_REMOVALS = "late,refuse,link,waitrename,kill,restart,limit,download,upload";
// The kinds there were before the save over an upload after its pass, and
// every kind there is now: seeds found with all of them replay the same
// operations when more kinds come.
const char* const BEFORE_UPLOAD_PASS =
    "late,refuse,link,waitrename,kill,restart,limit,download,upload,removepass,removebatch,removelate";
const char* const UP_TO_UPLOAD_PASS =
    "late,refuse,link,waitrename,kill,restart,limit,download,upload,removepass,removebatch,removelate,uploadpass";
const char* const UP_TO_PIECES = "late,refuse,link,waitrename,kill,restart,limit,download,upload,removepass,"
                                 "removebatch,removelate,uploadpass,asfolder,pieces";

} // namespace

// A few fixed seeds, under the tuned settings and the program's defaults.
// Each round forces one fault, in turn from one the seed chooses: these
// three seeds together bring each kind at least once in their eight rounds,
// and pairs of saves of one size, some of one second too.
TEST_P(RandomTwoClient, EveryTextSurvivesAndTheTreesAgree)
{
    RandomRun run(std::get<1>(GetParam()), std::get<0>(GetParam()), 8, std::get<2>(GetParam()),
                  std::get<3>(GetParam()));
    std::string report;
    EXPECT_TRUE(run.run(report)) << report;
    for (const std::string& loss : run.windowLosses())
        std::cout << "WINDOW " << loss << "\n";
    if (std::getenv("FERRY_RANDOM_VERBOSE"))
        std::cout << report;
}

INSTANTIATE_TEST_SUITE_P(FixedSeeds, RandomTwoClient,
    ::testing::Combine(::testing::Values(std::uint64_t(45), std::uint64_t(67), std::uint64_t(170)),
        ::testing::Values(ClientSettings::Tuned, ClientSettings::ProgramDefaults), ::testing::Values(std::string()),
        ::testing::Values(Draws::all())),
    seedCaseName);

// Seeds that found a loss, in the round where they found it: a server
// removal below a folder that was a link for a while (10006), a server edit
// below a folder the user renamed (10176), a server move (70064) or rename
// (80067) of a file whose upload crossed and landed over the other client's
// text, which that client then removed; a new file in a new subfolder
// stored by the server right after B's server pass read the changes, and
// taken by B's removal of the folder that followed (130, case a of the
// removals raced by saves). And seeds whose report was no loss:
// a late version saved over by the server's writer before the overtaken
// client saw it (130016, the window no client can close), the same move
// made on both clients, each keeping its own file time (130035); a late
// version saved over and then moved (5900146) or removed (95000179) within
// one step, before the next look of the check; a hold of A's upload of one
// file that took A's upload of another file of that size (82000601, in
// about half its runs), these with the pairs of saves drawn apart, as
// found; with pairs of one size, a late version of the size and second of
// B's text, moved and then removed before B's next pass (96000000). With
// the server's manner and the saves drawn: A's upload of an old-dated text,
// stored late over B's save, then sent a second time (it was written again
// between A's scan and the upload reading it) and dated when it went, so
// that B took it for an edit made after its own (20261219850).
INSTANTIATE_TEST_SUITE_P(FoundSeeds, RandomTwoClient,
    ::testing::Values(SeedCase(10006, ClientSettings::Tuned, NO_CROSSING, Pairs::Apart),
        SeedCase(10176, ClientSettings::Tuned, NO_CROSSING, Pairs::Apart),
        SeedCase(70064, ClientSettings::Tuned, BEFORE_REMOVALS, Pairs::Apart),
        SeedCase(80067, ClientSettings::ProgramDefaults, BEFORE_REMOVALS, Pairs::Apart),
        SeedCase(130016, ClientSettings::Tuned, BEFORE_REMOVALS, Pairs::Apart),
        SeedCase(130035, ClientSettings::ProgramDefaults, BEFORE_REMOVALS, Pairs::Apart),
        SeedCase(130, ClientSettings::ProgramDefaults, "removepass", Pairs::Apart),
        SeedCase(5900146, ClientSettings::Tuned, BEFORE_UPLOAD_PASS, Pairs::Apart),
        SeedCase(95000179, ClientSettings::ProgramDefaults, BEFORE_UPLOAD_PASS, Pairs::Apart),
        SeedCase(82000601, ClientSettings::ProgramDefaults, BEFORE_UPLOAD_PASS, Pairs::Apart),
        SeedCase(96000000, ClientSettings::Tuned, UP_TO_UPLOAD_PASS, Pairs::SomeOfOneSize),
        SeedCase(4100375, ClientSettings::ProgramDefaults, UP_TO_UPLOAD_PASS, Pairs::SomeOfOneSize),
        SeedCase(20261219850, ClientSettings::Tuned, UP_TO_PIECES, Draws::all())),
    seedCaseName);

// One seed from the environment, as scripts/soak runs them:
// FERRY_RANDOM_SEED (required), FERRY_RANDOM_SETTINGS ("Tuned" or
// "ProgramDefaults"; default: by the seed), FERRY_RANDOM_ROUNDS (default 12),
// FERRY_RANDOM_FAULTS (the faults to use, by name, separated by commas;
// default all), FERRY_RANDOM_PAIRS ("apart": every pair of saves drawn
// apart, to replay a seed found before pairs could share a size and a
// second), FERRY_RANDOM_DRAWS ("before": the server, the saves and the
// pieces as before they were drawn, to replay a seed found then, with the
// faults there were then), FERRY_RANDOM_SERVER (aspects of the server's
// manner set instead of drawn, separated by commas: crc32, md5 or none;
// honour or whole; session or name; or "before"), FERRY_RANDOM_SAVES
// ("plain": every save made in place and dated when it is made),
// FERRY_RANDOM_KEEP (a folder for the report and log of a failing seed).
TEST(RandomTwoClientSoak, OneSeed)
{
    const char* seedText = std::getenv("FERRY_RANDOM_SEED");
    if (!seedText)
        GTEST_SKIP() << "FERRY_RANDOM_SEED is not set";
    const std::uint64_t seed = std::stoull(seedText);
    ClientSettings settings = seed % 2 ? ClientSettings::ProgramDefaults : ClientSettings::Tuned;
    if (const char* text = std::getenv("FERRY_RANDOM_SETTINGS"))
        settings = std::string(text) == "ProgramDefaults" ? ClientSettings::ProgramDefaults : ClientSettings::Tuned;
    const char* roundsText = std::getenv("FERRY_RANDOM_ROUNDS");
    const char* faults = std::getenv("FERRY_RANDOM_FAULTS");
    const char* pairs = std::getenv("FERRY_RANDOM_PAIRS");
    const char* drawsText = std::getenv("FERRY_RANDOM_DRAWS");
    const char* serverText = std::getenv("FERRY_RANDOM_SERVER");
    const char* savesText = std::getenv("FERRY_RANDOM_SAVES");
    Draws draws = drawsText && std::string(drawsText) == "before"
                      ? Draws()
                      : Draws::all(serverText ? serverText : "", !(savesText && std::string(savesText) == "plain"));
    draws.pairs = pairs && std::string(pairs) == "apart" ? Pairs::Apart : Pairs::SomeOfOneSize;
    std::mt19937_64 unused;
    Manner manner;
    ASSERT_TRUE(Manner::parse(unused, draws.server, manner))
        << "FERRY_RANDOM_SERVER names crc32, md5 or none; honour or whole; session or name; or before";
    RandomRun run(settings, seed, roundsText ? std::atoi(roundsText) : 12, faults ? faults : "", draws);
    // Read by scripts/soak while the seed runs.
    run.onProgress([](const std::string& step) { std::cout << "PROGRESS " << step << std::endl; });
    std::string report;
    EXPECT_TRUE(run.run(report)) << report;
    for (const std::string& loss : run.windowLosses())
        std::cout << "WINDOW " << loss << "\n";
    if (std::getenv("FERRY_RANDOM_VERBOSE"))
        std::cout << report;
}
