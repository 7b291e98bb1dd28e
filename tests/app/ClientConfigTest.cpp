// Typed reads of the client configuration: a key under another type than it
// is kept as reads as absent (logged), so every reader keeps its default.
#include <sys/stat.h>
#include <gtest/gtest.h>

#include "app/ClientConfig.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using Varmel::Data::VariantField;
using Varmel::Data::VariantRow;
using Varmel::Sync::ClientConfig;
using Varmel::Sync::plainDecimal;

namespace {

// Five fields hold a value of another type than their reader asks for, and each costs one log
// line. The field without a type and the key that is not there fall back silently, which is why
// the count at the end is 5 and not 7.
TEST(ClientConfigTest, MistypedOrEmptyFieldsReadAsTheirDefaultAndAreLogged)
{
    VariantRow row;
    row["maxthreads"] = VariantField(std::string("8"));
    row["skipnewfolders"] = VariantField(1);
    row["language"] = VariantField(true);
    row["globalbwforupload"] = VariantField(std::string("100"));
    row["backupsizelimit"] = VariantField(std::string("1000"));
    row["empty"] = VariantField();
    ClientConfig config(row);
    // Set up ahead of the reads, as the lines to be counted are written by the reads themselves.
    FerryTest::LogCapture log({"Sync"});

    EXPECT_EQ(5, config.intOr("maxthreads", 5));
    EXPECT_TRUE(config.boolOr("skipnewfolders", true));
    EXPECT_EQ("english", config.stringOr("language", "english"));
    EXPECT_EQ(-1, config.int64Or("globalbwforupload", -1));
    // Starts at a value the row does not hold, so the check after the failed read can tell an
    // untouched output from one overwritten with 0 or 1000.
    double limit = -1;
    EXPECT_FALSE(config.getDouble("backupsizelimit", limit));
    EXPECT_EQ(-1, limit);
    EXPECT_EQ(7, config.intOr("empty", 7));
    EXPECT_EQ(7, config.intOr("absent", 7));
    EXPECT_EQ(5, log.count("syncclientconfig.xml: \""));
}

TEST(ClientConfigTest, WellTypedFieldsAreRead)
{
    VariantRow row;
    row["maxthreads"] = VariantField(8);
    row["skipnewfolders"] = VariantField(false);
    row["skipregex"] = VariantField(std::string(""));
    // A long, so it is read through int64Or; the int field above goes through intOr.
    row["globalbwforupload"] = VariantField(100L);
    ClientConfig config(row);
    EXPECT_EQ(8, config.intOr("maxthreads", 5));
    EXPECT_FALSE(config.boolOr("skipnewfolders", true));
    // An empty text where the default is empty too is the value itself.
    std::string pattern;
    EXPECT_TRUE(config.getString("skipregex", pattern));
    EXPECT_EQ("", pattern);
    EXPECT_EQ(100, config.int64Or("globalbwforupload", -1));
    // Refused entries collect in this list, so a run of good reads must leave it empty, the empty
    // pattern included.
    EXPECT_TRUE(config.unusable().empty());
}

// An entry written without a value (no <value>, or an empty one) where the
// setting has a default of its own runs with that default: the line says so
// and names it. Where the default is empty there is nothing to tell.
TEST(ClientConfigTest, AnEntryWithoutAValueNamesTheDefaultThatApplies)
{
    using Text = ClientConfig::TextValue;
    // Picks the reader a row is put through. String, Bool and Int call the typed getters, while
    // Number calls getText, which also needs to know what kind of value the text has to be.
    enum Reader
    {
        String,
        Bool,
        Int,
        Number
    };
    const struct
    {
        const char* key;
        // nullptr leaves the whole type element out of the entry, as in the "loglevel" row.
        const char* type;
        Reader reader;
        // Used by the Number rows only; the other readers never look at it, so their Flag is just
        // a filler.
        Text kind;
        const char* fallback; // the reader's default
        const char* shown;    // the default a line names, when it differs from the reader's
        const char* line;     // nullptr: none, the entry is taken as empty
    } rows[] = {
        {"syncfolderlocation", "string", String, Text::Flag, "/home/ann/Quellstor", nullptr,
         "\"syncfolderlocation\" has no value, using its default /home/ann/Quellstor"},
        {"loglevel", nullptr, String, Text::Flag, "trace", nullptr, "\"loglevel\" has no value, using its default trace"},
        {"skipregex", "string", String, Text::Flag, "", nullptr, nullptr},
        {"skipnewfolders", "bool", Bool, Text::Flag, "1", nullptr,
         "\"skipnewfolders\" has no value, using its default 1"},
        {"dbquickcheck", "bool", Bool, Text::Flag, "0", nullptr, "\"dbquickcheck\" has no value, using its default 0"},
        {"altbwschedule_dayofweek", "int", Int, Text::Flag, "-1", nullptr,
         "\"altbwschedule_dayofweek\" has no value, using its default -1"},
        {"maxthreads", "int", Number, Text::Transfers, "5", nullptr, "\"maxthreads\" has no value, using its default 5"},
        {"deleteapprovalpct", "string", Number, Text::Percent, "10", nullptr,
         "\"deleteapprovalpct\" has no value, using its default 10"},
        {"syncfrequency", "string", Number, Text::PollSeconds, "", "120",
         "\"syncfrequency\" has no value, using its default 120"},
        {"httpproxyport", "string", Number, Text::ProxyPort, "", nullptr, nullptr},
    };
    FerryTest::TempDir dir;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.key);
        // Three ways to write nothing: no value element, an empty pair and a self-closed one. Each
        // must give the same result for the same row.
        for (const char* valueElement : {"", "<value></value>", "<value/>"})
        {
            SCOPED_TRACE(valueElement);
            const std::string type = row.type ? std::string("<type>") + row.type + "</type>" : std::string();
            dir.write("syncclientconfig.xml", std::string("<variantrow><rowentry><name>") + row.key + "</name>" +
                                                  type + valueElement + "</rowentry></variantrow>");
            // A new object for each spelling, as the list of refused entries belongs to the object
            // and is compared as a whole below.
            ClientConfig config;
            ASSERT_TRUE(config.read(dir / "syncclientconfig.xml"));
            // Holds the default as text before the read and the outcome after it. The typed cases
            // convert it to their own type and back, so that one comparison after the switch
            // serves every reader.
            std::string value = row.fallback;
            bool taken = false;
            switch (row.reader)
            {
            case String:
                taken = config.getString(row.key, value);
                break;
            case Bool:
            {
                // Only "1" stands for true here. For "skipnewfolders" the flag goes in as true and
                // must come back as "1", and for "dbquickcheck" it goes in as false and must come
                // back as "0".
                bool flag = value == "1";
                taken = config.getBool(row.key, flag);
                value = flag ? "1" : "0";
                break;
            }
            case Int:
            {
                // std::stoi throws on an empty text, so a row of this reader needs a number as its
                // fallback.
                int number = std::stoi(value);
                taken = config.getInt(row.key, number);
                value = std::to_string(number);
                break;
            }
            case Number:
                // The fourth argument names a default for the message alone. "syncfrequency" is
                // read with an empty text in hand, yet its line must say 120, so the two are given
                // separately.
                taken = row.shown ? config.getText(row.key, row.kind, value, row.shown)
                                  : config.getText(row.key, row.kind, value);
                break;
            }
            // The default stays in force either way.
            EXPECT_EQ(row.fallback, value);
            // True for one kind of row only: a text setting whose default is empty, such as
            // "skipregex", where the empty entry counts as a value. "httpproxyport" has no line
            // either, but an empty text is no port, so its read returns false.
            EXPECT_EQ(row.line == nullptr && row.reader == String, taken);
            const std::vector<std::string> expected =
                row.line ? std::vector<std::string>{std::string("syncclientconfig.xml: ") + row.line}
                         : std::vector<std::string>();
            // Compares the whole list, so a second line for the same entry fails the test as
            // surely as a missing one.
            EXPECT_EQ(expected, config.unusable());
        }
    }
}

// Every refusal says what to write and which value is in force meanwhile.
TEST(ClientConfigTest, ARefusalSaysWhatToWriteAndNamesTheDefaultInForce)
{
    using Text = ClientConfig::TextValue;
    // Each kind words its own range and unit, so these rows pin down the text a user sees. The
    // first value keeps its blanks inside the quotes, because the line repeats what the file
    // holds. The last row shows an empty default, which is written as "(none)".
    const struct
    {
        const char* type;
        const char* value;
        Text kind;
        const char* fallback;
        // Only the part after the key; the file name and the quoted key are put in front of it in
        // the comparison below.
        const char* line;
    } rows[] = {
        // A number, but not a whole one.
        {"int", " 30.5 ", Text::PollSeconds, "120",
         "is \" 30.5 \", which is not a whole number from 1 to 86400 (seconds), using its default 120"},
        {"string", "30.5", Text::Transfers, "5", "is \"30.5\", which is not a whole number from 1 to 20, using its default 5"},
        {"string", "-3", Text::Transfers, "5", "is \"-3\", which is not a whole number from 1 to 20, using its default 5"},
        {"int64", "fast", Text::Bandwidth, "-1",
         "is \"fast\", which is not a whole number from -1 to 2147483647 (KiB/s; -1: no limit), using its default -1"},
        {"string", "yes", Text::Flag, "0", "is \"yes\", which is not 1 or 0, using its default 0"},
        {"string", "0", Text::ProxyPort, "", "is \"0\", which is not a whole number from 1 to 65535, using its default "
                                             "(none)"},
    };
    FerryTest::TempDir dir;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.value);
        dir.write("syncclientconfig.xml", std::string("<variantrow><rowentry><name>key</name><type>") + row.type +
                                              "</type><value>" + row.value + "</value></rowentry></variantrow>");
        ClientConfig config;
        ASSERT_TRUE(config.read(dir / "syncclientconfig.xml"));
        // Passed in as the default and named in the line, so the text after "using its default"
        // comes from here.
        std::string value = row.fallback;
        EXPECT_FALSE(config.getText("key", row.kind, value));
        // A refused text must leave the caller's value alone, otherwise the default named in the
        // line would not be the one in force.
        EXPECT_EQ(row.fallback, value);
        EXPECT_EQ(std::vector<std::string>{std::string("syncclientconfig.xml: \"key\" ") + row.line},
                  config.unusable());
    }
}

TEST(ClientConfigTest, AnUnreadableFileGivesAnEmptyRowAndAWriterCreatesIt)
{
    FerryTest::TempDir dir;
    // Neither element is closed, so the parser fails after it has already seen the start of a row.
    dir.write("broken.xml", "<variantrow><rowentry>");
    ClientConfig config;
    // Put in before the read to prove that a failed read empties the row and does not leave the
    // fields of an earlier state behind.
    config.row()["stale"] = VariantField(1);
    EXPECT_FALSE(config.read(dir / "broken.xml"));
    EXPECT_EQ(0u, config.row().getNumFields());

    FerryTest::LogCapture log({"Sync"});
    ClientConfig writer;
    // Takes a missing file as the start of a new one: it logs the fact and leaves a row the caller
    // can fill and write.
    writer.readForUpdate(dir / "missing.xml");
    EXPECT_TRUE(log.contains("Unable to read syncclientconfig.xml, creating one"));
    writer.row()["allowcentralmgmt"] = VariantField(true);
    ASSERT_TRUE(writer.write(dir / "missing.xml"));
    ClientConfig reread;
    ASSERT_TRUE(reread.read(dir / "missing.xml"));
    EXPECT_TRUE(reread.boolOr("allowcentralmgmt", false));
    // Exactly the one field set above, so the failed read added nothing of its own to the file.
    EXPECT_EQ(1u, reread.row().getNumFields());
}

TEST(ClientConfigTest, EveryWriteLeavesTheFileReadableByItsOwnerOnly)
{
    FerryTest::TempDir dir;
    // Under this mask a file created with the usual 0666 comes out as 0644, readable by others.
    // The 0600 expected below can then only come from write() itself and not from a strict mask in
    // the environment of the test.
    const mode_t umaskBefore = ::umask(022);
    ClientConfig config;
    config.setSecret("httpproxypassword", "proxy secret");
    struct stat st;
    // Created, and rewritten over a file that others could read.
    ASSERT_TRUE(config.write(dir / "syncclientconfig.xml"));
    ASSERT_EQ(0, ::stat((dir / "syncclientconfig.xml").c_str(), &st));
    // The mask drops the file type bits that st_mode carries beside the permissions.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // Opening an existing file does not change its mode, so a write that set the mode only on
    // creation would pass the first check and fail the one after this.
    ASSERT_EQ(0, ::chmod((dir / "syncclientconfig.xml").c_str(), 0644));
    ASSERT_TRUE(config.write(dir / "syncclientconfig.xml"));
    ASSERT_EQ(0, ::stat((dir / "syncclientconfig.xml").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ::umask(umaskBefore);
}

TEST(ClientConfigTest, SecretsAreStoredProtectedAndReadBackInTheClear)
{
    FerryTest::TempDir dir;
    const std::string secret = "Proxy Secret 7";
    ClientConfig writer;
    writer.setSecret("httpproxypassword", secret);
    ASSERT_TRUE(writer.write(dir / "config.xml"));
    // Searches the raw bytes of the file, so the secret would be found under whatever key it had
    // been written.
    EXPECT_EQ(std::string::npos, dir.read("config.xml").find(secret));

    ClientConfig reader;
    ASSERT_TRUE(reader.read(dir / "config.xml"));
    // An ordinary read of the key gives the stored form. What is needed to open it lies in a
    // second entry, named after the key with "salt" added, and getSecret uses the two together.
    EXPECT_NE(secret, reader.stringOr("httpproxypassword", ""));
    EXPECT_FALSE(reader.stringOr("httpproxypasswordsalt", "").empty());
    std::string plain;
    // Begins as the opposite of the expected answer, so the check below proves that getSecret set
    // it.
    bool inClear = true;
    ASSERT_TRUE(reader.getSecret("httpproxypassword", plain, &inClear));
    EXPECT_EQ(secret, plain);
    EXPECT_FALSE(inClear);

    // Two stores of one secret differ: each takes a fresh salt.
    ClientConfig again;
    again.setSecret("httpproxypassword", secret);
    EXPECT_NE(reader.stringOr("httpproxypassword", ""), again.stringOr("httpproxypassword", ""));

    // An empty secret stays empty and needs no protection.
    writer.setSecret("httpproxypassword", "");
    ASSERT_TRUE(writer.getSecret("httpproxypassword", plain, &inClear));
    EXPECT_EQ("", plain);
    EXPECT_FALSE(inClear);
}

// Whatever cannot be opened is handed out as it stands and flagged as being in the clear. Without
// a salt, or with an empty one, that is the expected old form and no line is logged; with a salt
// that does not fit, one is.
TEST(ClientConfigTest, SecretsStoredInTheClearStillRead)
{
    const struct
    {
        const char* value;
        const char* salt; // nullptr: no salt key
        bool logged;
    } rows[] = {
        {"old password", nullptr, false}, // written before secrets were protected
        {"old password", "", false},
        {"typed by hand", "3f2a6c1e-0000-4000-8000-000000000000", true}, // the salt does not open it
    };
    for (const auto& row : rows)
    {
        VariantRow fields;
        fields["httpproxypassword"] = VariantField(std::string(row.value));
        if (row.salt)
            fields["httpproxypasswordsalt"] = VariantField(std::string(row.salt));
        ClientConfig config(fields);
        FerryTest::LogCapture log({"Sync"});
        std::string plain;
        // Starts as false, so the true expected below must have been set by the call.
        bool inClear = false;
        ASSERT_TRUE(config.getSecret("httpproxypassword", plain, &inClear)) << row.value;
        EXPECT_EQ(row.value, plain);
        EXPECT_TRUE(inClear);
        EXPECT_EQ(row.logged, log.contains("syncclientconfig.xml: \"httpproxypassword\" does not open with its salt")) << row.value;
        // Looks through every captured line, since the message about the salt is written while the
        // secret is at hand.
        for (const std::string& text : log.texts())
            EXPECT_EQ(std::string::npos, text.find(row.value)) << "the secret itself is never logged";
    }

    // Absent or mistyped: no secret at all.
    VariantRow fields;
    // A number under the key of a secret is not turned into the text "5"; it counts as no secret.
    // The output keeps "kept" through this call and through the one on an empty configuration.
    fields["httpproxypassword"] = VariantField(5);
    ClientConfig config(fields);
    std::string plain = "kept";
    EXPECT_FALSE(config.getSecret("httpproxypassword", plain));
    EXPECT_FALSE(ClientConfig().getSecret("httpproxypassword", plain));
    EXPECT_EQ("kept", plain);
}

// A number setting, or a flag kept as text, is taken by the text the file
// holds, whatever type it names; a text that is no such value is refused and
// named once, whatever type it came under.
TEST(ClientConfigTest, ANumberOrFlagKeptAsTextIsTakenByItsTextUnderAnyType)
{
    using Text = ClientConfig::TextValue;
    // Rows of one kind mark its edges: Percent refuses 101, Seconds takes -1 but not -2, and Port
    // takes 0, which ProxyPort refuses in the test above. A Flag is 1 or 0 as text, so "true" is
    // refused even under the type bool.
    const struct
    {
        const char* type;
        const char* value;
        Text kind;
        // The text handed out, which can differ from the one in the file: " 20 " loses its blanks,
        // and "1e+06" under the type double becomes "1000000". The same "1e+06" under the type
        // string is refused.
        const char* taken; // nullptr: refused
    } rows[] = {
        {"int", "20", Text::Percent, "20"},
        {"string", "20", Text::Percent, "20"},
        {"int64", "20", Text::Percent, "20"},
        {"double", "20", Text::Percent, "20"},
        {"uint32", " 20 ", Text::Percent, "20"},
        {"int", "abc", Text::Percent, nullptr}, // read as 0 by the row, still no percentage
        {"string", "101", Text::Percent, nullptr},
        {"string", "20%", Text::Percent, nullptr},
        {"bool", "1", Text::Flag, "1"},
        {"int", "0", Text::Flag, "0"},
        {"string", "yes", Text::Flag, nullptr},
        {"bool", "true", Text::Flag, nullptr},
        {"string", "2", Text::Flag, nullptr},
        {"int", "-1", Text::Seconds, "-1"},
        {"string", "3600", Text::Seconds, "3600"},
        {"string", "-2", Text::Seconds, nullptr},
        {"int", "3128", Text::Port, "3128"},
        {"string", "0", Text::Port, "0"},
        {"string", "-1", Text::Port, nullptr},
        {"int", "70000", Text::Port, nullptr},
        {"string", "3", Text::Transfers, "3"},
        {"int", "-3", Text::Transfers, nullptr},
        {"string", "600", Text::PollSeconds, "600"},
        {"int", "600000000", Text::PollSeconds, nullptr},
        {"int64", "99999999999999999999", Text::Bandwidth, nullptr}, // beyond 64 bits
        {"string", "-1", Text::Bandwidth, "-1"},
        {"int", "7", Text::DayOfWeek, nullptr},
        // A double's own writer gives a million as 1e+06.
        {"double", "1e+06", Text::Megabytes, "1000000"},
        {"double", "1.5", Text::Megabytes, nullptr},
        {"string", "1e+06", Text::Megabytes, nullptr},
    };
    FerryTest::TempDir dir;
    for (const auto& row : rows)
    {
        // Names the type as well as the value, because several rows share the value "20".
        SCOPED_TRACE(std::string(row.type) + " " + row.value);
        dir.write("syncclientconfig.xml", std::string("<?xml version=\"1.0\" ?><variantrow><rowentry><name>key</name>"
                                                      "<type>") +
                                              row.type + "</type><value>" + row.value +
                                              "</value></rowentry></variantrow>");
        ClientConfig config;
        ASSERT_TRUE(config.read(dir / "syncclientconfig.xml"));
        FerryTest::LogCapture log({"Sync"});
        // Not a valid value of any kind, so a refused row that still shows it was certainly left
        // alone.
        std::string out = "default";
        EXPECT_EQ(row.taken != nullptr, config.getText("key", row.kind, out));
        EXPECT_EQ(row.taken ? row.taken : "default", out);
        EXPECT_EQ(row.taken ? 0u : 1u, config.unusable().size());
        // Quotes the value just as the file has it. The list and the log are checked separately,
        // since a refusal has to reach both, once each.
        EXPECT_EQ(row.taken ? 0 : 1, log.count("syncclientconfig.xml: \"key\" is \"" + std::string(row.value) + "\""));
    }
}

// The expected list follows the order in which the reads refuse the entries, not the order of the
// file. "maxthreads" is asked for twice but named once, and "backupsizelimit" and "syncfrequency"
// are missing from it because their texts are good.
TEST(ClientConfigTest, ATypedValueWhoseTextIsNoneOfItsTypeIsRefusedAndNamedOnce)
{
    FerryTest::TempDir dir;
    dir.write("syncclientconfig.xml",
              "<variantrow>"
              "<rowentry><name>maxthreads</name><type>int</type><value>many</value></rowentry>"
              "<rowentry><name>skipnewfolders</name><type>bool</type><value>false</value></rowentry>"
              "<rowentry><name>backupsizelimit</name><type>double</type><value>1e3</value></rowentry>"
              "<rowentry><name>syncfrequency</name><type>int</type><value> 300 </value></rowentry>"
              "<rowentry><name>language</name><type>int</type><value>1</value></rowentry>"
              "<rowentry><name>count</name><type>int</type><value>4294967297</value></rowentry>"
              "</variantrow>");
    ClientConfig config;
    ASSERT_TRUE(config.read(dir / "syncclientconfig.xml"));
    // Read as 0 and false by the row; neither is what the user wrote.
    EXPECT_EQ(5, config.intOr("maxthreads", 5));
    // The repeat is deliberate: it must give the default again without adding a second line to the
    // list.
    EXPECT_EQ(5, config.intOr("maxthreads", 5));
    // The default is the opposite of what the file says, so a read that took "false" at its word
    // would fail here.
    EXPECT_TRUE(config.boolOr("skipnewfolders", true));
    double limit = -1;
    // An exponent is fine for a double, so 1e3 is accepted and gives 1000.
    EXPECT_TRUE(config.getDouble("backupsizelimit", limit));
    EXPECT_EQ(1000.0, limit);
    // The blanks around the number do not count, so " 300 " is a good whole number.
    EXPECT_EQ(300, config.intOr("syncfrequency", 120));
    // The text 1 is a good int; it is refused because a string is asked for, so its line speaks of
    // the type and not of a range.
    EXPECT_EQ("english", config.stringOr("language", "english"));
    // Not its low 32 bits, 1.
    EXPECT_EQ(7, config.intOr("count", 7));
    // Each line says what to write instead.
    EXPECT_EQ((std::vector<std::string>{
                  "syncclientconfig.xml: \"maxthreads\" is \"many\", which is not a whole number from -2147483648 "
                  "to 2147483647, using its default 5",
                  "syncclientconfig.xml: \"skipnewfolders\" is \"false\", which is not 1 or 0, using its default 1",
                  "syncclientconfig.xml: \"language\" is not of type string (the file says int); write "
                  "<type>string</type> and a text, using its default english",
                  "syncclientconfig.xml: \"count\" is \"4294967297\", which is not a whole number from -2147483648 "
                  "to 2147483647, using its default 7"}),
              config.unusable());
}

TEST(ClientConfigTest, AWriteKeepsTheTextsOfTheEntriesItDidNotChange)
{
    FerryTest::TempDir dir;
    // The first two entries hold texts their types do not allow and are left alone below. The
    // third is just as bad but is given a new value, so the write has to tell changed entries from
    // unchanged ones.
    dir.write("syncclientconfig.xml",
              "<variantrow>"
              "<rowentry><name>skipnewfolders</name><type>bool</type><value>true</value></rowentry>"
              "<rowentry><name>maxthreads</name><type>int</type><value>many</value></rowentry>"
              "<rowentry><name>syncfrequency</name><type>int</type><value>abc</value></rowentry>"
              "</variantrow>");
    ClientConfig config;
    ASSERT_TRUE(config.read(dir / "syncclientconfig.xml"));
    // Assigning a field replaces the entry's old text "abc" as well, while the next line adds an
    // entry the file did not have.
    config.row()["syncfrequency"] = VariantField(300);
    config.row()["syncfolderlocation"] = VariantField(std::string("DEFAULT"));
    ASSERT_TRUE(config.write(dir / "syncclientconfig.xml"));

    const std::string written = dir.read("syncclientconfig.xml");
    // Writing these entries from their parsed values would lose what the user typed, and with it
    // the chance to correct it. The searched text includes a line break and two tabs, so these
    // checks also depend on the layout the writer uses.
    EXPECT_NE(std::string::npos, written.find("<type>bool</type>\n\t\t<value>true</value>")) << written;
    EXPECT_NE(std::string::npos, written.find("<type>int</type>\n\t\t<value>many</value>")) << written;
    EXPECT_NE(std::string::npos, written.find("<type>int</type>\n\t\t<value>300</value>")) << written;
    ClientConfig reread;
    ASSERT_TRUE(reread.read(dir / "syncclientconfig.xml"));
    EXPECT_EQ(300, reread.intOr("syncfrequency", 120));
    EXPECT_EQ("DEFAULT", reread.stringOr("syncfolderlocation", ""));
    // The list fills only as entries are read, so the lambda reads both kept entries before it
    // takes the size. Two refusals prove that "many" and "true" came through the write unchanged.
    EXPECT_EQ(2u, [&] {
        reread.intOr("maxthreads", 5);
        reread.boolOr("skipnewfolders", true);
        return reread.unusable().size();
    }());
}

// A stream's default format has six significant digits and would give 1.04858e+12 for the first
// value and 1e+06 for a million. Whole numbers must come out in full and without a trailing point,
// and fractions without padding zeros. 2.5e-7 is too small for the decimals kept and gives "0".
TEST(ClientConfigTest, DecimalsAreWrittenWithoutExponent)
{
    const struct
    {
        double value;
        const char* text;
    } rows[] = {{1000000.0 * 1048576.0, "1048576000000"}, {1048576, "1048576"}, {1000000, "1000000"},
                {-1, "-1"}, {0, "0"}, {1.5, "1.5"}, {0.125, "0.125"}, {2.5e-7, "0"}, {123456789.25, "123456789.25"}};
    for (const auto& row : rows)
        EXPECT_EQ(row.text, plainDecimal(row.value)) << row.value;
}

} // namespace
