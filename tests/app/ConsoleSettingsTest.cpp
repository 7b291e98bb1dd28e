// What the console takes from "syncclientconfig.xml" before anything else.
#include <gtest/gtest.h>

#include "app/ClientConfig.h"
#include "app/ConsoleProgram.h"
#include "app/Custom.h"
#include "connector/QSConnector.h"
#include "support/TempDir.h"

using Varmel::Data::VariantField;
using Varmel::Data::VariantRow;
using Varmel::Sync::ConsoleSettings;
using Varmel::Sync::readConsoleSettings;

namespace {

// Each test gets a fresh fixture object and with it a new temporary home, so no client file
// carries over from one test to the next. A test first puts a file into that home, or leaves it
// out, then calls read() and checks both the returned settings and what the file holds afterwards.
class ConsoleSettingsTest : public ::testing::Test
{
protected:
    // Runs before the test body, so the product names are assigned before the first read().
    ConsoleSettingsTest() { Varmel::Sync::Custom::assignProductNames(); }

    // The temporary directory is passed as the home, and the default folders are expected below
    // it, for example home / "Quellstor".
    ConsoleSettings read() { return readConsoleSettings(file(), home.path()); }
    std::string file() const { return home / "syncclientconfig.xml"; }
    // A failed ASSERT_TRUE leaves just this helper: the failure is recorded, but the calling test
    // goes on to its read().
    void write(const VariantRow& row) { ASSERT_TRUE(row.write(file())); }
    // Parses the file again from disk, so a test sees what read() left there and not its own row.
    // The check is an EXPECT because ASSERT macros cannot be used in a function that returns a
    // value.
    Varmel::Sync::ClientConfig written()
    {
        Varmel::Sync::ClientConfig config;
        EXPECT_TRUE(config.read(file()));
        return config;
    }

    FerryTest::TempDir home;
};

// Nothing is written beforehand, so the file that written() parses must have been created by
// read().
TEST_F(ConsoleSettingsTest, WithoutAFileTheDefaultsApplyAndTheLocationsAreWrittenAsDefault)
{
    const ConsoleSettings settings = read();
    EXPECT_EQ(home / "QuellstorSyncData/client", settings.dataPath);
    EXPECT_EQ(home / "Quellstor", settings.syncPath);
    EXPECT_EQ("trace", settings.logLevel);
    EXPECT_EQ("CLIENT_USE", settings.tlsLevel);
    EXPECT_EQ(Quellstor::DEFAULT_SSL_KEY_PASSPHRASE, settings.keyPassphrase);
    Varmel::Sync::ClientConfig config = written();
    // Exactly two entries: the log level, TLS level and passphrase get defaults in memory but are
    // not written. The locations are stored as the word DEFAULT, not as the resolved paths checked
    // above.
    EXPECT_EQ(2u, config.row().getNumFields());
    EXPECT_EQ("DEFAULT", config.stringOr("syncclientlocation", ""));
    EXPECT_EQ("DEFAULT", config.stringOr("syncfolderlocation", ""));

}

TEST_F(ConsoleSettingsTest, AFileThatCannotBeParsedIsNamedAndNeverWritten)
{
    const std::string damaged = "<variantrow>\n<rowentry><name>syncfolderlocation</name><type>string</type>"
                                "<value>/srv/mine</value></rowentry\n</variantrow>\n";
    home.write("syncclientconfig.xml", damaged);
    const ConsoleSettings settings = read();
    // A find result of 0 means the message begins with this text; the column number itself is left
    // open.
    EXPECT_EQ(0u, settings.unreadable.find("line 3, column ")) << settings.unreadable;
    // Named once, not again in the parser's own words.
    EXPECT_EQ(std::string::npos, settings.unreadable.find("line", 1)) << settings.unreadable;
    // The inner find gives the first "column" and the outer one searches from one character past
    // it, so a second mention would be found.
    EXPECT_EQ(std::string::npos, settings.unreadable.find("column", settings.unreadable.find("column") + 1))
        << settings.unreadable;
    // Compares the raw text, so even a rewrite with the same meaning would fail.
    EXPECT_EQ(damaged, home.read("syncclientconfig.xml"));
}

TEST_F(ConsoleSettingsTest, LocationsLevelsAndThePassphraseAreTakenWhenTheyAreTexts)
{
    VariantRow row;
    row["syncfolderlocation"] = VariantField(std::string("/srv/sync"));
    // An empty text has the right type but names no folder, so the default data path is expected
    // below.
    row["syncclientlocation"] = VariantField(std::string(""));
    row["loglevel"] = VariantField(std::string("warning"));
    row["ssllevel"] = VariantField(std::string("TLSV1_2_CLIENT_USE"));
    row["sslkeypassphrase"] = VariantField(std::string("key words"));
    // Not a console setting; it is looked up again after read() with a fallback of 0, so a dropped
    // entry would show as 0 instead of 9.
    row["maxthreads"] = VariantField(9);
    write(row);
    const ConsoleSettings settings = read();
    EXPECT_EQ("/srv/sync", settings.syncPath);
    EXPECT_EQ(home / "QuellstorSyncData/client", settings.dataPath);
    EXPECT_EQ("warning", settings.logLevel);
    EXPECT_EQ("TLSV1_2_CLIENT_USE", settings.tlsLevel);
    EXPECT_EQ("key words", settings.keyPassphrase);
    // Keys the console does not know stay in the file.
    EXPECT_EQ(9, written().intOr("maxthreads", 0));
}

// An entry left without a value runs on the default, which the line names:
// an empty sync folder location made the default folder without a word.
TEST_F(ConsoleSettingsTest, AnEntryWithoutAValueIsNamedWithTheDefaultItLeavesInForce)
{
    // Written as raw text so that it can hold both forms of a missing value: no value element at
    // all, and an empty one for syncclientlocation. Both must be treated alike.
    home.write("syncclientconfig.xml",
               "<variantrow>"
               "<rowentry><name>syncfolderlocation</name><type>string</type></rowentry>"
               "<rowentry><name>syncclientlocation</name><type>string</type><value></value></rowentry>"
               "<rowentry><name>loglevel</name><type>string</type></rowentry>"
               "<rowentry><name>ssllevel</name><type>string</type></rowentry>"
               "<rowentry><name>sslkeypassphrase</name><type>string</type></rowentry>"
               "</variantrow>");
    const std::string before = home.read("syncclientconfig.xml");
    const ConsoleSettings settings = read();
    EXPECT_EQ(home / "Quellstor", settings.syncPath);
    EXPECT_EQ(home / "QuellstorSyncData/client", settings.dataPath);
    EXPECT_EQ("trace", settings.logLevel);
    EXPECT_EQ("CLIENT_USE", settings.tlsLevel);
    EXPECT_EQ(Quellstor::DEFAULT_SSL_KEY_PASSPHRASE, settings.keyPassphrase);
    // Compares the whole list, order included: syncclientlocation is reported first although the
    // file lists syncfolderlocation first. The passphrase line says "(the built-in one)" where the
    // others print their default.
    EXPECT_EQ((std::vector<std::string>{
                  "syncclientconfig.xml: \"syncclientlocation\" has no value, using its default " +
                      (home / "QuellstorSyncData/client"),
                  "syncclientconfig.xml: \"syncfolderlocation\" has no value, using its default " + (home / "Quellstor"),
                  "syncclientconfig.xml: \"loglevel\" has no value, using its default trace",
                  "syncclientconfig.xml: \"ssllevel\" has no value, using its default CLIENT_USE",
                  "syncclientconfig.xml: \"sslkeypassphrase\" has no value, using its default (the built-in one)"}),
              settings.unusable);
    // The user's entries stay for the user to fill in.
    EXPECT_EQ(before, home.read("syncclientconfig.xml"));
}

// A TLS level the connector does not know would give another level than
// the default without a word.
TEST_F(ConsoleSettingsTest, ATlsLevelIsOneOfTheKnownWordsOrTheDefaultIsNamed)
{
    // Each pass replaces the file with a row holding just this level.
    for (const char* level : {"CLIENT_USE", "TLSV1_CLIENT_USE", "TLSV1_1_CLIENT_USE", "TLSV1_2_CLIENT_USE",
                              "TLSV1_3_CLIENT_USE"})
    {
        VariantRow row;
        row["ssllevel"] = VariantField(std::string(level));
        write(row);
        const ConsoleSettings settings = read();
        EXPECT_EQ(level, settings.tlsLevel);
        // The locations, log level and passphrase are absent from this file, so an empty list also
        // shows that an absent entry is not reported, unlike one present without a value.
        EXPECT_TRUE(settings.unusable.empty()) << level;
    }
    // Near misses: a known word cut short, one in lower case, and one without a version. The match
    // must therefore be on the whole word and case-sensitive.
    for (const char* level : {"TLSV1_2", "tlsv1_2_client_use", "TLS_CLIENT_USE"})
    {
        VariantRow row;
        row["ssllevel"] = VariantField(std::string(level));
        write(row);
        const ConsoleSettings settings = read();
        EXPECT_EQ("CLIENT_USE", settings.tlsLevel);
        EXPECT_EQ(std::vector<std::string>{std::string("syncclientconfig.xml: \"ssllevel\" is \"") + level +
                                           "\", which is not one of CLIENT_USE, TLSV1_CLIENT_USE, TLSV1_1_CLIENT_USE, "
                                           "TLSV1_2_CLIENT_USE, TLSV1_3_CLIENT_USE, using its default CLIENT_USE"},
                  settings.unusable);
    }
}

// A number or bool where a text is expected is not converted: loglevel 3 gives "trace", not "3".
TEST_F(ConsoleSettingsTest, MistypedKeysKeepTheirDefaults)
{
    VariantRow row;
    row["syncclientlocation"] = VariantField(5);
    row["syncfolderlocation"] = VariantField(true);
    row["loglevel"] = VariantField(3);
    // The type is right here, but an empty passphrase also falls back to the built-in one.
    row["sslkeypassphrase"] = VariantField(std::string(""));
    write(row);
    const ConsoleSettings settings = read();
    EXPECT_EQ(home / "QuellstorSyncData/client", settings.dataPath);
    EXPECT_EQ(home / "Quellstor", settings.syncPath);
    EXPECT_EQ("trace", settings.logLevel);
    EXPECT_EQ(Quellstor::DEFAULT_SSL_KEY_PASSPHRASE, settings.keyPassphrase);
}

} // namespace
