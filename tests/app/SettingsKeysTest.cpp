// The entries of the two settings files that the program does not read: a
// misspelt key, a key of the other file, an offline entry beyond the count,
// an entry without the value it needs.
#include <functional>
#include <gtest/gtest.h>

#include "app/ClientConfig.h"
#include "app/RowFields.h"
#include "app/SettingsKeys.h"

using Varmel::Data::VariantField;
using Varmel::Data::VariantRow;

namespace FerryTest {
namespace {

// Builds settings rows in memory and compares the complete list of lines that clientFileWarnings
// and consoleFileWarnings return for them. The first two tests are tables: each row gives its keys
// and the expected text without the file name prefix, which the loop adds, so an extra, missing or
// reordered line fails as well. The last test generates its rows and runs both functions through
// one loop to check the cap on lines and the cutting of names.
TEST(SettingsKeysTest, TheClientFileNamesEveryKeyTheProgramDoesNotRead)
{
    const std::string file = "syncclientconfig.xml: ";
    const struct
    {
        // Names are compared with their case: "SyncFolderLocation" counts as unknown and gets the
        // lower-case key as its suggestion, while "pollinterval" is not close enough to any key
        // and gets none.
        const char* key;
        std::string line; // empty: a key of the file
    } rows[] = {
        {"syncfrequency", ""},
        {"syncfolderlocation", ""},
        {"altbwschedule_dayofweek", ""},
        {"httpproxypasswordsalt", ""},
        {"sslkeypassphrase", ""},
        {"syncfrequncy", "\"syncfrequncy\" is not a setting of this program and is ignored; did you mean "
                         "\"syncfrequency\"?"},
        {"SyncFolderLocation", "\"SyncFolderLocation\" is not a setting of this program and is ignored; did you "
                               "mean \"syncfolderlocation\"?"},
        {"max_threads", "\"max_threads\" is not a setting of this program and is ignored; did you mean "
                        "\"maxthreads\"?"},
        {"pollinterval", "\"pollinterval\" is not a setting of this program and is ignored"},
        {"limitfolders", "\"limitfolders\" is ignored here: it is a setting of syncconconfig.xml beside the program"},
        {"offline_folder_1", "\"offline_folder_1\" is ignored here: it is a setting of syncconconfig.xml beside the "
                             "program"},
        {"password", "\"password\" is ignored here: it is a setting of syncconconfig.xml beside the program"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.key);
        // An empty text in the table means no warning at all, so it has to become an empty vector;
        // prefixing it would expect one line holding only the file name.
        const std::vector<std::string> expected =
            row.line.empty() ? std::vector<std::string>() : std::vector<std::string>{file + row.line};
        // The one key gets the number 1 whatever it is for, so the outcome depends on its name
        // alone.
        Varmel::Sync::ClientConfig config(fields({{row.key, VariantField(1)}}));
        EXPECT_EQ(expected, Varmel::Sync::clientFileWarnings(config));
    }
}

// A row here can hold several keys, because whether an offline entry is read depends on the count
// beside it. With a count of 1, offline_folder_1 passes while 2 and 0 are reported, as entries are
// numbered from 1; without a count, entry 1 is reported too. A count of "two" yields no line, not
// even for offline_folder_2.
TEST(SettingsKeysTest, TheConsoleFileNamesKeysOfTheOtherFileEntriesBeyondTheCountAndAnEmptyList)
{
    const std::string file = "syncconconfig.xml: ";
    const struct
    {
        const char* name;
        VariantRow row;
        std::vector<std::string> lines;
    } rows[] = {
        {"its own keys",
         fields({{"url", text("http://h")}, {"account", text("ann")}, {"password", text("pw")},
                {"limitfolders", text("/ann/Docs")}, {"offline_folder_count", VariantField(2)},
                {"offline_folder_1", text("a|b|0|1h|1|0")}, {"offline_folder_2", text("c|d|0|1h|1|0")}}),
         {}},
        {"a key of the client file",
         fields({{"syncfrequency", VariantField(60)}}),
         {"\"syncfrequency\" is ignored here: it is a setting of syncclientconfig.xml in the home folder"}},
        {"a misspelt key",
         fields({{"limitfolder", text("/ann/Docs")}}),
         {"\"limitfolder\" is not a setting of this program and is ignored; did you mean \"limitfolders\"?"}},
        {"an entry beyond the count",
         fields({{"offline_folder_count", VariantField(1)}, {"offline_folder_1", text("a|b|0|1h|1|0")},
                {"offline_folder_2", text("c|d|0|1h|1|0")}}),
         {"\"offline_folder_2\" is ignored: offline_folder_count is 1"}},
        {"an entry and no count",
         fields({{"offline_folder_1", text("a|b|0|1h|1|0")}}),
         {"\"offline_folder_1\" is ignored: there is no offline_folder_count"}},
        {"entry 0", fields({{"offline_folder_count", VariantField(1)}, {"offline_folder_1", text("a|b|0|1h|1|0")},
                           {"offline_folder_0", text("c|d|0|1h|1|0")}}),
         {"\"offline_folder_0\" is ignored: offline_folder_count is 1"}},
        {"a count that cannot be read: its own error ends the start",
         fields({{"offline_folder_count", text("two")}, {"offline_folder_2", text("c|d|0|1h|1|0")}}),
         {}},
        {"an empty list", fields({{"limitfolders", text("")}}),
         {"\"limitfolders\" has no value, so every folder is synced"}},
        {"a list of separators only", fields({{"limitfolders", text("||")}}),
         {"\"limitfolders\" names no folder, so every folder is synced"}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::vector<std::string> expected;
        for (const std::string& line : row.lines)
            expected.push_back(file + line);
        Varmel::Sync::ClientConfig config(row.row);
        EXPECT_EQ(expected, Varmel::Sync::consoleFileWarnings(config));
    }
}

// Thousands of keys the program does not read give ten lines and one that
// counts the rest, in either file; a name of any length is cut to one that
// a line can show, and a control character in it cannot break the line.
TEST(SettingsKeysTest, ManyIgnoredKeysAreNamedUpToTenAndCountedAfterThat)
{
    VariantRow client;
    // The url is a key this file does have, so it must not add to the ignored ones: their total is
    // 30000 for both files.
    VariantRow console = fields({{"url", text("http://h")}});
    for (int i = 0; i < 30000; ++i)
    {
        // Counting from 100000 to 129999 keeps every number at six digits, so text order and
        // number order agree and the first key reported is unknownkey100000.
        const std::string key = "unknownkey" + std::to_string(100000 + i);
        client[key] = VariantField(1);
        console[key] = VariantField(1);
    }
    const std::string huge = "zz" + std::string(2 * 1024 * 1024, 'q');
    // Both names start with zz and a line feed sorts before 'q', which is why the forged name is
    // expected at index 0 and the huge one at index 1.
    VariantRow few = fields({{huge, VariantField(1)}, {"zz\nforged line", VariantField(1)}});

    const struct
    {
        const char* file;
        std::function<std::vector<std::string>(Varmel::Sync::ClientConfig&)> warnings;
    } files[] = {
        {"syncclientconfig.xml", Varmel::Sync::clientFileWarnings},
        {"syncconconfig.xml", Varmel::Sync::consoleFileWarnings},
    };
    for (const auto& f : files)
    {
        SCOPED_TRACE(f.file);
        Varmel::Sync::ClientConfig many(std::string(f.file) == "syncconconfig.xml" ? console : client);
        const std::vector<std::string> lines = f.warnings(many);
        // Ten named keys plus the counting line. ASSERT ends the test here, since index 10 below
        // would read past a shorter list.
        ASSERT_EQ(11u, lines.size());
        EXPECT_EQ(std::string(f.file) + ": \"unknownkey100000\" is not a setting of this program and is ignored",
                  lines[0]);
        // 30000 keys less the ten named ones leaves 29990.
        EXPECT_EQ(std::string(f.file) + ": 29990 more entries are ignored as well", lines[10]);

        Varmel::Sync::ClientConfig long_(few);
        const std::vector<std::string> cut = f.warnings(long_);
        ASSERT_EQ(2u, cut.size());
        EXPECT_EQ(std::string(f.file) + ": \"zz?forged line\" is not a setting of this program and is ignored",
                  cut[0]);
        // The name is cut to 60 characters, zz and 58 times q, followed by its full size: 2 +
        // 2097152 = 2097154 bytes.
        EXPECT_EQ(std::string(f.file) + ": \"zz" + std::string(58, 'q') + "... (" + std::to_string(huge.size()) +
                      " bytes)\" is not a setting of this program and is ignored",
                  cut[1]);
    }
}

} // namespace
} // namespace FerryTest
