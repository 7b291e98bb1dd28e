#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <Poco/File.h>

#include "core/Exception.h"
#include "core/Util.h"
#include "core/VariantRow.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace Varmel::Util;

namespace {

// Runs the test inside a fresh folder, which also holds the "localconfig.xml"
// that the tests hand in.
class UtilBrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char old[4096];
        ASSERT_NE(::getcwd(old, sizeof(old)), nullptr);
        m_oldDir = old;
        ASSERT_EQ(::chdir(m_dir.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(::chdir(m_oldDir.c_str()), 0); }

    void configure(const Varmel::Data::VariantField& command)
    {
        Varmel::Data::VariantRow row;
        row["BrowserLaunchCommand"] = command;
        ASSERT_TRUE(row.write(m_dir / "localconfig.xml"));
    }

    struct Launch
    {
        std::string command;
        std::vector<std::string> args;
    };
    ProcessLauncher recorder()
    {
        return [this](const std::string& command, const std::vector<std::string>& args) {
            m_launches.push_back({command, args});
        };
    }

    std::string config() const { return m_dir / "localconfig.xml"; }

    FerryTest::TempDir m_dir;
    std::string m_oldDir;
    std::vector<Launch> m_launches;
};

const char* const kUrl = "http://127.0.0.1:1/a?b=1;c=$(id)&d=`x` 'e'";

} // namespace

TEST_F(UtilBrowserTest, ChoosesTheConfiguredCommandOrXdgOpen)
{
    launchDefaultBrowser(kUrl, recorder(), config());
    configure(std::string());
    launchDefaultBrowser(kUrl, recorder(), config());
    configure(std::string("my-browser"));
    launchDefaultBrowser(kUrl, recorder(), config());

    ASSERT_EQ(m_launches.size(), 3u);
    const char* expected[] = {"xdg-open", "xdg-open", "my-browser"};
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(m_launches[i].command, expected[i]);
        EXPECT_EQ(m_launches[i].args, std::vector<std::string>{kUrl});
    }
}

TEST_F(UtilBrowserTest, FailedLaunchIsLoggedAndNotRetried)
{
    configure(std::string("my-browser"));
    FerryTest::LogCapture log({"Util::launchDefaultBrowser"});
    int calls = 0;
    launchDefaultBrowser(
        kUrl,
        [&calls](const std::string&, const std::vector<std::string>&) {
            ++calls;
            throw std::runtime_error("cannot start");
        },
        config());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log.texts(),
              std::vector<std::string>{"launchDefaultBrowser - Caught unknown exception launching browser command"});

    Poco::File(m_dir / "localconfig.xml").remove();
    log.clear();
    launchDefaultBrowser(kUrl, [](const std::string&, const std::vector<std::string>&) { throw 1; }, config());
    EXPECT_EQ(log.texts(),
              std::vector<std::string>{"launchDefaultBrowser - Caught unknown exception launching xdg-open"});
}

TEST_F(UtilBrowserTest, CommandOfAnotherKindIsRefused)
{
    configure(42);
    EXPECT_THROW(launchDefaultBrowser(kUrl, recorder(), config()), Varmel::Data::BadVariantRequest);
    EXPECT_TRUE(m_launches.empty());
}

TEST_F(UtilBrowserTest, UrlReachesTheProgramAsOneArgument)
{
    // "touch" makes a file named exactly after its argument: shell characters in
    // the URL must neither split it nor run anything.
    configure(std::string("touch"));
    const std::string target = m_dir / "x y;touch injected $(touch sub)";
    launchDefaultBrowser(target, ProcessLauncher(), config());
    for (int i = 0; i < 100 && !Poco::File(target).exists(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(Poco::File(target).exists());
    EXPECT_FALSE(Poco::File(m_dir / "injected").exists());
    EXPECT_FALSE(Poco::File(m_dir / "sub").exists());
}

TEST_F(UtilBrowserTest, CommandComesFromTheProgramsFolderNotTheWorkingDirectory)
{
    // Whoever owns the working directory must not choose what runs.
    configure(std::string("planted-opener"));
    launchDefaultBrowser(kUrl, recorder());
    ASSERT_EQ(m_launches.size(), 1u);
    EXPECT_EQ(m_launches[0].command, "xdg-open");

    const std::string folder = programFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder[0], '/');
    EXPECT_TRUE(Poco::File(folder + "/core_tests").exists()) << folder;
}
