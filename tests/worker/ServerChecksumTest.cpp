// What the client learns of the server's checksum, per account, and keeps in
// the sync database: the newest form it can read, and whether the server
// reckons as the client does in that form.
#include <memory>
#include <string>
#include <gtest/gtest.h>
#include "store/FSSyncDB.h"
#include "support/TempDir.h"
#include "worker/ServerChecksum.h"

using Varmel::Sync::ServerChecksum;
using Form = ServerChecksum::Form;
using Reckoning = ServerChecksum::Reckoning;

namespace {

const std::string CRC = "3421780262";
const std::string MD5 = "25f9e794323b453885f5181f1b624d0b";
const std::string SHA1 = "f7c3bc1d808e04732adf679965ccc34ca7ae3441";

class ServerChecksumTest : public ::testing::Test
{
protected:
    ServerChecksumTest() { EXPECT_TRUE(db.openDB(dir / "syncclient.db", "")); }
    ~ServerChecksumTest() override { db.closeDB(); }

    // What a worker starting now on the database knows of the account.
    std::unique_ptr<ServerChecksum> started() { return started(ACCOUNT); }
    std::unique_ptr<ServerChecksum> started(const std::string& account)
    {
        std::unique_ptr<ServerChecksum> known(new ServerChecksum);
        known->load(&db, account);
        return known;
    }

    const std::string ACCOUNT = ServerChecksum::accountOf("https://ann:pw@files.example.com", "ann");
    FerryTest::TempDir dir;
    Varmel::Sync::FSSyncDB db;
};

} // namespace

TEST_F(ServerChecksumTest, WhatIsLearntSurvivesARestartPerAccount)
{
    EXPECT_EQ("https://files.example.com|ann", ACCOUNT);
    {
        std::unique_ptr<ServerChecksum> known = started();
        EXPECT_EQ(Form::Unknown, known->form());
        EXPECT_FALSE(known->heard(MD5));
        EXPECT_EQ(Reckoning::Unknown, known->reckoning(MD5));
        known->matched(MD5);
        EXPECT_EQ(Reckoning::AsTheClient, known->reckoning(MD5));
    }
    EXPECT_EQ("md5 client", db.getConfigValue(ServerChecksum::CONFIG_KEY, ACCOUNT, ""));
    std::unique_ptr<ServerChecksum> again = started();
    EXPECT_EQ(Form::Md5Hex, again->form());
    EXPECT_EQ(Reckoning::AsTheClient, again->reckoning(MD5));
    // Another answer of the same form does not undo it; nor does one whose
    // file may have changed under it.
    EXPECT_FALSE(again->missed(MD5));
    EXPECT_EQ(Reckoning::AsTheClient, started()->reckoning(MD5));

    // Another account, or another server, starts knowing nothing.
    EXPECT_EQ(Form::Unknown, started(ServerChecksum::accountOf("https://files.example.com", "bob"))->form());
    EXPECT_EQ(Form::Unknown, started(ServerChecksum::accountOf("https://other.example.com", "ann"))->form());
}

TEST_F(ServerChecksumTest, TheNewestFormHeardWinsAndWhatCannotBeReadTeachesNothing)
{
    std::unique_ptr<ServerChecksum> known = started();
    known->matched(CRC);
    // A form the client cannot read, an empty answer: nothing learnt; the
    // first unreadable answer of the run is to be told, once.
    EXPECT_FALSE(known->heard(""));
    EXPECT_TRUE(known->heard(SHA1));
    EXPECT_FALSE(known->heard("JfnnlDI7RTiF9RgfG2JNCw=="));
    known->matched(SHA1);
    EXPECT_FALSE(known->missed(SHA1));
    EXPECT_EQ(Form::Crc32Decimal, started()->form());
    EXPECT_EQ(Reckoning::AsTheClient, started()->reckoning(CRC));
    EXPECT_EQ(Reckoning::Unknown, started()->reckoning(SHA1));

    // The server changes its form: followed, and how it reckons in the new
    // one is learnt anew.
    EXPECT_FALSE(known->heard(MD5));
    EXPECT_EQ(Form::Md5Hex, started()->form());
    EXPECT_EQ(Reckoning::Unknown, started()->reckoning(MD5));
    EXPECT_EQ(Reckoning::Unknown, started()->reckoning(CRC));
    // A file fetched right after an answer, and held other bytes: it reckons
    // otherwise, until an answer of it matches.
    EXPECT_TRUE(known->missed(MD5));
    EXPECT_FALSE(known->missed(MD5));
    EXPECT_EQ(Reckoning::Otherwise, started()->reckoning(MD5));
    known->matched(MD5);
    EXPECT_EQ(Reckoning::AsTheClient, started()->reckoning(MD5));
    // Told once per run that a server reckoning otherwise is taken at its word.
    EXPECT_TRUE(known->firstTakenAtItsWord());
    EXPECT_FALSE(known->firstTakenAtItsWord());
}

TEST_F(ServerChecksumTest, AStoredValueThatCannotBeReadIsLearntAgain)
{
    for (const char* stored : {"sha1 client", "md5", "md5 client extra", "crc32 maybe", ""})
    {
        SCOPED_TRACE(stored);
        db.setConfigValue(ServerChecksum::CONFIG_KEY, ACCOUNT, stored);
        std::unique_ptr<ServerChecksum> known = started();
        EXPECT_EQ(Form::Unknown, known->form());
        EXPECT_EQ(Reckoning::Unknown, known->reckoning(CRC));
    }
    Form form = Form::Unknown;
    Reckoning reckoning = Reckoning::Unknown;
    ASSERT_TRUE(ServerChecksum::read(ServerChecksum::text(Form::Crc32Decimal, Reckoning::Otherwise), form, reckoning));
    EXPECT_EQ(Form::Crc32Decimal, form);
    EXPECT_EQ(Reckoning::Otherwise, reckoning);
}
