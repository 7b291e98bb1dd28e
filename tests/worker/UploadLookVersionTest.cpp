// The look before an upload, and the record the server sends again after it
// was asked to, tell the other machine's save from the version this client
// had, so that an edit here never goes over a save it has not seen:
// - an answer that spells the file's path in the other Unicode form (NFD for
//   NFC) is about the same file, not another item's;
// - a record sent again after a recheck is the version the edit was held
//   over only when it has that version's size and second; one of the same
//   second and another size, or of the same size and another second, is
//   another machine's save and lands beside the edit.
#include <string>
#include <tuple>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/DirectoryIterator.h>
#include "LocalToServerFixture.h"

namespace {

using Settings = FerryTest::LocalToServerFixture::WorkerSettings;

// "café.txt" in either form.
const std::string NFC_NAME = "caf\xC3\xA9.txt";
const std::string NFD_NAME = "cafe\xCC\x81.txt";

class UploadLookVersion : public FerryTest::LocalToServerFixture, public ::testing::WithParamInterface<Settings>
{
protected:
    void SetUp() override { startWith(GetParam()); }

    // The texts of the conflict copies of a file of folder F.
    std::vector<std::string> conflictCopies(const std::string& stem)
    {
        std::vector<std::string> out;
        const std::string prefix = stem + "(Conflict_";
        for (Poco::DirectoryIterator it(localPath("F")), end; it != end; ++it)
            if (it.name().compare(0, prefix.size(), prefix) == 0)
                out.push_back(readLocal("F/" + it.name()));
        return out;
    }
};

} // namespace

TEST_P(UploadLookVersion, AnAnswerSpellingThePathInTheOtherUnicodeFormIsAboutTheSameFile)
{
    const std::string file = "F/" + NFC_NAME;
    writeLocal(file, "v1", nextChangeTime());
    ASSERT_TRUE(syncUp());
    writeLocal(file, "edited here", nextChangeTime());
    scanLocal();
    pass();
    // Another machine's save lands between this client's pass and its look,
    // and the server names it in the other form.
    serverWrite(file, "from the other machine");
    answerLooksOddly(file, {{"path", serverPath("F/" + NFD_NAME)}});
    sendLocal();
    EXPECT_EQ("from the other machine", serverRead(file)) << "the edit went over a save it had not seen";

    server.faults().clear();
    for (int poll = 0; poll < 3; ++poll)
        cycle();
    EXPECT_EQ("edited here", readLocal(file));
    EXPECT_EQ(std::vector<std::string>{"from the other machine"}, conflictCopies("caf\xC3\xA9"));
}

TEST_P(UploadLookVersion, ARecordSentAgainIsTheHeldOverVersionOnlyWithItsSizeAndSecond)
{
    const struct
    {
        const char* name;
        const char* text;  // the other machine's save
        bool baseSecond;   // dated in the second of the version the edit was held over
    } saves[] = {{"the same second, another size", "their save", true},
                 {"the same size, another second", "V1", false}};
    int n = 0;
    for (const auto& save : saves)
    {
        SCOPED_TRACE(save.name);
        const std::string stem = "f" + std::to_string(n++);
        const std::string file = "F/" + stem + ".txt";
        const long long base = nextChangeTime();
        writeLocal(file, "v1", base);
        ASSERT_TRUE(syncUp());
        // The look names a version the server's changes never bring: the
        // edit is held, and the server asked to send the record again.
        const std::size_t asked = server.sync().rechecks(USER).size();
        answerLooksOddly(file, {{"fullsize", "7"}, {"modifiedepoch", "1000000000"}});
        writeLocal(file, "edited here", nextChangeTime());
        cycle();
        cycle();
        ASSERT_EQ("v1", serverRead(file));
        ASSERT_GT(server.sync().rechecks(USER).size(), asked);

        // Another machine saves the file; the next pass brings its record.
        serverWrite(file, save.text, save.baseSecond ? base : nextChangeTime());
        cycle();
        server.faults().clear();
        for (int poll = 0; poll < 3; ++poll)
            cycle();

        EXPECT_EQ("edited here", readLocal(file));
        EXPECT_EQ(std::vector<std::string>{save.text}, conflictCopies(stem))
            << "server: " << serverRead(file);
    }
}

INSTANTIATE_TEST_SUITE_P(BySettings, UploadLookVersion, ::testing::Values(Settings::Tuned, Settings::ProgramDefaults),
                         [](const ::testing::TestParamInfo<Settings>& info) {
                             return std::string(info.param == Settings::Tuned ? "Tuned" : "Defaults");
                         });
