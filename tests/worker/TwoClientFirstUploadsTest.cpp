// Two clients save one file moments apart as editors save (the text written
// to a hidden file in the same folder, then renamed over the file), as the
// first uploads of a client just started: texts of one size, in one second,
// whose uploads cross. Only the bytes tell the version that landed over a
// client's upload from the echo of it, and only the server's checksum names
// them; the digest of what every upload sent answers every form the client
// recognises from the first byte on, whatever the client heard before (and
// however long ago it started). Then one of the two edits the file once
// more, as users do: every text is still somewhere.
#include <ostream>
#include <string>
#include <thread>
#include <gtest/gtest.h>
#include <Poco/Timestamp.h>
#include "server/Fault.h"
#include "TwoClientFixture.h"

using FerryTest::ClientSettings;
using FerryTest::SyncClient;
using Form = FerryTest::ServerState::ChecksumForm;

namespace {

struct FirstUploadsCase
{
    const char* name;
    Form form;
    // Each client heard the server's checksum of its own upload once, and
    // then both started anew: the saves are the first uploads of the new run.
    bool afterRestart;
    // Who edits the file once more afterwards: A, whose upload the other's
    // landed over, or B.
    bool aEditsLater;
};

std::ostream& operator<<(std::ostream& out, const FirstUploadsCase& c)
{
    return out << c.name;
}

const FirstUploadsCase CASES[] = {
    {"Md5ServerAEditsLater", Form::Md5, false, true},
    {"Md5ServerBEditsLater", Form::Md5, false, false},
    {"Crc32ServerAEditsLater", Form::Crc32, false, true},
    {"Crc32ServerBEditsLater", Form::Crc32, false, false},
    {"Md5ServerAfterARestart", Form::Md5, true, false},
    {"Crc32ServerAfterARestart", Form::Crc32, true, true},
};

class TwoClientFirstUploads : public FerryTest::TwoClientFixture,
                              public ::testing::WithParamInterface<std::tuple<FirstUploadsCase, ClientSettings>>
{
protected:
    TwoClientFirstUploads() : TwoClientFixture(std::get<1>(GetParam())) {}

    // As an editor saves: the whole text into a hidden file beside the file,
    // then renamed over it.
    static void editorSave(SyncClient& client, const std::string& relative, const std::string& text,
                           long long second, long nanos)
    {
        const std::string::size_type slash = relative.rfind('/');
        const std::string hidden = relative.substr(0, slash + 1) + "." + relative.substr(slash + 1) + ".swp";
        client.write(hidden, text, second, nanos);
        client.rename(hidden, relative);
    }
};

} // namespace

TEST_P(TwoClientFirstUploads, NoTextIsLostToAnUploadThatCrossedItInItsSecond)
{
    const FirstUploadsCase& c = std::get<0>(GetParam());
    server.setChecksumForm(c.form);
    const long long now = Poco::Timestamp().epochTime();
    const std::string file = "R/f.txt";
    ASSERT_TRUE(server.putFile(USER, own + "/" + file, "base", now - 3 * 3600));
    ASSERT_TRUE(syncAll());
    ASSERT_EQ("base", a->read(file));
    ASSERT_EQ("base", b->read(file));
    if (c.afterRestart)
    {
        for (SyncClient* client : {a.get(), b.get()})
        {
            const std::string ownFile = client == a.get() ? "R/a.txt" : "R/b.txt";
            editorSave(*client, ownFile, std::string(1000, client == a.get() ? 'a' : 'b'), now - 60, 0);
            ASSERT_TRUE(syncAll());
        }
        a->restart();
        b->restart();
        // A client just started reads the server's changes before it scans.
        ASSERT_TRUE(syncAll());
    }

    // Saved 50 ms apart in one second and sent at once: both clients look at
    // the server's version before either upload is stored, and B's is
    // stored last, over A's.
    const std::string fromA = std::string(999, 'x') + "A";
    const std::string fromB = std::string(999, 'x') + "B";
    editorSave(*a, file, fromA, now - 30, 100000000);
    editorSave(*b, file, fromB, now - 30, 150000000);
    scan(*a);
    scan(*b);
    server.addFault(FerryTest::Fault::holdStore("/upload"));
    bool bSent = false;
    std::thread bSends([&] { bSent = b->worker().doSendFiles(); });
    const bool held = server.faults().waitForHeldStores(1, 30000);
    EXPECT_TRUE(a->worker().doSendFiles());
    server.faults().releaseHeldStores();
    bSends.join();
    ASSERT_TRUE(held);
    EXPECT_TRUE(bSent);
    ASSERT_TRUE(fromB == serverRead(file));
    EXPECT_TRUE(syncAll());
    EXPECT_FALSE(placesOf(file, fromA).empty()) << "A's text is nowhere";
    EXPECT_FALSE(placesOf(file, fromB).empty()) << "B's text is nowhere";

    // An ordinary edit of the file as it stands on one of them: the other's
    // text is still somewhere, and so is the edit (which takes the place of
    // its author's own text).
    SyncClient& editor = c.aEditsLater ? *a : *b;
    const std::string later = editor.read(file) + " and a later edit";
    // Made after both uploads were confirmed, as an edit of what the
    // editor holds is.
    editorSave(editor, file, later, Poco::Timestamp().epochTime() + 1, 0);
    EXPECT_TRUE(syncAll());
    const std::string& others = c.aEditsLater ? fromB : fromA;
    EXPECT_FALSE(placesOf(file, others).empty()) << (c.aEditsLater ? "B" : "A") << "'s text is nowhere";
    EXPECT_FALSE(placesOf(file, later).empty()) << "the later edit is nowhere";
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoClientFirstUploads,
                         ::testing::Combine(::testing::ValuesIn(CASES),
                                            ::testing::Values(ClientSettings::Tuned,
                                                              ClientSettings::ProgramDefaults)),
                         FerryTest::caseAndSettings<TwoClientFirstUploads::ParamType>);
