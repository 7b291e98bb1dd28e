/*
 * Checks how PoManager gathers translations from zip archives of .po files that the tests write
 * into a temporary directory. The manager is fed in two ways: a master archive, whose member names
 * yield the list of languages, and catalogue archives, whose texts answer lookups in the current
 * language. The fixture's two archives both translate "Shared", but differently, so the text that
 * comes back shows which one was consulted. Where a return value can't show what happened, the
 * captured log does.
 */
#include "resources/PoManager.h"
#include <gtest/gtest.h>
#include "resources/ZipFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using FerryTest::TempDir;
using Quellstor::PoManager;

namespace {

// Builds one catalogue entry. The closing blank line lets entries be joined with + into a whole
// file. Nothing is escaped, so a quote, backslash or line break in an argument would go into the
// file raw.
std::string po(const std::string& msgid, const std::string& msgstr)
{
    return "msgid \"" + msgid + "\"\nmsgstr \"" + msgstr + "\"\n\n";
}

class PoManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // "a-app.zip" sorts before "b-extra.zip", so it is asked first.
        app = dir / "a-app.zip";
        extra = dir / "b-extra.zip";
        // The flag after each member picks deflated (true) or stored (false), so german.po is read
        // both ways across the two archives. The German literals are split because a hex escape
        // takes every hex digit that follows: unsplit, the f's of "ffnen" would become part of
        // \x96.
        FerryTest::writeZip(app, {
            {"english.po", po("Open", "Open") + po("Shared", "app"), true},
            {"german.po", po("Open", "\xC3\x96" "ffnen") + po("Shared", "App"), false},
            {"french.po", po("Open", "Ouvrir"), true},
        });
        FerryTest::writeZip(extra, {
            {"english.po", po("Close", "Close") + po("Shared", "extra"), true},
            {"german.po", po("Close", "Schlie\xC3\x9F" "en") + po("Shared", "Extra"), true},
        });
    }

    TempDir dir;
    std::string app;
    std::string extra;
};

TEST_F(PoManagerTest, LearnsLanguagesFromTheMasterOnce)
{
    const std::string master = dir / "master.zip";
    // A language is a member name without its last extension: german.old.po gives "german.old",
    // and "notes" stands as it is. german.po and german.txt both give "german", so five members
    // make four languages.
    FerryTest::writeZip(master, {
        {"english.po", po("Open", "Open"), true},
        {"german.po", po("Open", "Offnen"), true},
        {"german.txt", "", true},
        {"notes", "", true},
        {"german.old.po", "", true},
    });
    PoManager manager;
    EXPECT_EQ("english", manager.getLanguage());
    EXPECT_TRUE(manager.addMasterPoVfs(master, "master"));
    EXPECT_EQ((std::set<std::string>{"english", "german", "german.old", "notes"}),
              manager.getTranslationLanguageList());

    // A second master is refused without its archive being opened.
    FerryTest::LogCapture log({"PoManager", "VirtualFS"});
    EXPECT_FALSE(manager.addMasterPoVfs(dir / "missing.zip", "other"));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(4u, manager.getTranslationLanguageList().size());
}

TEST_F(PoManagerTest, MasterThatCannotBeListedIsAnErrorAndNotLoaded)
{
    dir.write("junk.zip", "not an archive at all");
    PoManager manager;
    FerryTest::LogCapture log({"PoManager"});
    EXPECT_FALSE(manager.addMasterPoVfs(dir / "junk.zip", "master"));
    EXPECT_FALSE(manager.addMasterPoVfs(dir / "missing.zip", "master"));
    EXPECT_EQ(2, log.count("addMasterPoVfs : Exception "));
    EXPECT_TRUE(manager.getTranslationLanguageList().empty());
    // Neither attempt counted as the master.
    EXPECT_TRUE(manager.addMasterPoVfs(app, "app"));
    EXPECT_EQ((std::set<std::string>{"english", "french", "german"}), manager.getTranslationLanguageList());
}

TEST_F(PoManagerTest, SwitchesLanguageAndFallsBack)
{
    PoManager manager;
    EXPECT_EQ("Open", manager.getTranslation("Open"));   // no catalogues yet
    // Added in reverse path order on purpose, so that an answer of "app" for "Shared" can't come
    // from the order of registration.
    EXPECT_TRUE(manager.addPoVfs(extra, "extra"));
    EXPECT_TRUE(manager.addPoVfs(app, "app"));
    EXPECT_EQ("app", manager.getTranslation("Shared"));  // path order, not the order added

    FerryTest::LogCapture log({"PoManager"});
    EXPECT_TRUE(manager.setLanguage("german"));
    EXPECT_EQ("german", manager.getLanguage());
    EXPECT_EQ("\xC3\x96" "ffnen", manager.getTranslation("Open"));
    EXPECT_EQ("Schlie\xC3\x9F" "en", manager.getTranslation("Close"));
    EXPECT_EQ("App", manager.getTranslation("Shared"));
    EXPECT_EQ("Unknown", manager.getTranslation("Unknown"));
    // The count is per file: german.po in a-app.zip holds "Open" and "Shared", the one in
    // b-extra.zip "Close" and "Shared", so either gives 2.
    EXPECT_TRUE(log.contains("Loaded Po File german.po with 2 strings successfully!"));

    // French exists only in one archive: the other's texts stay as written.
    manager.setLanguage("french");
    EXPECT_EQ("Ouvrir", manager.getTranslation("Open"));
    EXPECT_EQ("Close", manager.getTranslation("Close"));
    // A lookup falls back to the key itself, but the export does not: without a french.po the
    // archive exports no entries.
    EXPECT_EQ("<translations></translations>", manager.getTranslationXML("extra"));

    manager.setLanguage("klingon");
    EXPECT_EQ("Open", manager.getTranslation("Open"));
    EXPECT_EQ("<translations></translations>", manager.getTranslationXML("app"));

    // An empty name selects english. Getting "app" for "Shared" afterwards shows that the english
    // texts were read again, since under "klingon" there were none.
    manager.initLanguage("");
    EXPECT_EQ("english", manager.getLanguage());
    EXPECT_EQ("app", manager.getTranslation("Shared"));
    EXPECT_TRUE(log.contains("Default Language : english"));
    EXPECT_TRUE(log.contains("Setting language to english"));
}

TEST_F(PoManagerTest, ExportsTheCatalogueByName)
{
    PoManager manager;
    manager.addPoVfs(app, "app");
    manager.addPoVfs(extra, "extra");
    // The export covers only the archive registered under that name. "Shared" is therefore "extra"
    // here, although a lookup across both archives would answer "app".
    EXPECT_EQ("<translations>"
              "<translation><key><![CDATA[Close]]></key><value><![CDATA[Close]]></value></translation>"
              "<translation><key><![CDATA[Shared]]></key><value><![CDATA[extra]]></value></translation>"
              "</translations>",
              manager.getTranslationXML("extra"));
    EXPECT_EQ("<translations></translations>", manager.getTranslationXML("nobody"));
}

TEST_F(PoManagerTest, RegistersEachArchiveOnce)
{
    PoManager manager;
    EXPECT_TRUE(manager.addPoVfs(app, "app"));
    // The path identifies an archive, not the name. The refused call doesn't attach the second
    // name either, so its export is empty; after removal the same path can be registered under a
    // new name.
    EXPECT_FALSE(manager.addPoVfs(app, "again"));
    EXPECT_EQ("<translations></translations>", manager.getTranslationXML("again"));
    EXPECT_TRUE(manager.removePoVfs(app));
    EXPECT_FALSE(manager.removePoVfs(app));
    EXPECT_EQ("Shared", manager.getTranslation("Shared"));
    EXPECT_TRUE(manager.addPoVfs(app, "again"));
    EXPECT_EQ("app", manager.getTranslation("Shared"));
}

TEST_F(PoManagerTest, UnreadableCatalogueStaysRegisteredAndIsReadLater)
{
    const std::string later = dir / "later.zip";
    PoManager manager;
    // No file exists at this path yet. The return value reports that the catalogue couldn't be
    // read, and asking twice changes nothing.
    EXPECT_FALSE(manager.addPoVfs(later, "later"));
    EXPECT_FALSE(manager.addPoVfs(later, "later"));
    EXPECT_EQ("Open", manager.getTranslation("Open"));

    FerryTest::writeZip(later, {{"german.po", po("Open", "Auf"), true}});
    // No second addPoVfs is needed: changing the language is what makes the manager read the
    // archive that has appeared since. The archive holds german.po only, so "Auf" can come from
    // nowhere else.
    manager.setLanguage("german");
    EXPECT_EQ("Auf", manager.getTranslation("Open"));
}

TEST_F(PoManagerTest, BadCataloguesReachNoCaller)
{
    // Short and CRLF lines, a member that is not in the archive, a member
    // whose data is damaged, and an archive that is no archive.
    const std::string odd = dir / "odd.zip";
    FerryTest::writeZip(odd, {
        {"english.po", "msgid\r\nmsgstr\r\nmsgid \"A\"\r\nmsgstr\r\nmsgid \"B\"\r\nmsgstr \"b\"\r\n", true},
    });
    const std::string damaged = dir / "damaged.zip";
    // Stored, not deflated, so that one byte can be changed without upsetting any structure. The
    // local header takes 30 bytes and the name "english.po" 10, so data starts at offset 40 and
    // byte 60 lies well inside it. Sizes stay right, but the content no longer matches its
    // checksum.
    FerryTest::writeZip(damaged, {{"english.po", std::string(4000, 'q'), false}});
    std::string bytes = dir.read("damaged.zip");
    bytes[60] = 'Z';
    dir.write("damaged.zip", bytes);
    dir.write("junk.zip", "junk");

    PoManager manager;
    EXPECT_NO_THROW({
        EXPECT_TRUE(manager.addMasterPoVfs(odd, "odd"));
        EXPECT_FALSE(manager.addPoVfs(damaged, "damaged"));
        EXPECT_FALSE(manager.addPoVfs(dir / "junk.zip", "junk"));
        manager.initLanguage("german");
        manager.setLanguage("english");
    });
    // An empty msgstr counts as no translation, so the key comes back. "b" for "B" shows that the
    // carriage return at the line's end doesn't become part of the text.
    EXPECT_EQ("A", manager.getTranslation("A"));
    EXPECT_EQ("b", manager.getTranslation("B"));
    EXPECT_EQ("qqqq", manager.getTranslation("qqqq"));
}

} // namespace
