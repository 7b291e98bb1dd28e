#include "app/LoggingSetup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <Poco/AutoPtr.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/PatternFormatter.h>

#include "app/PrivateFileChannel.h"
#include "app/SyncDirSetup.h"

namespace Varmel {
namespace Sync {

namespace {

int levelIndex(const std::string& level)
{
    const std::vector<std::string>& words = logLevelWords();
    for (std::size_t i = 0; i < words.size(); ++i)
        if (level == words[i])
            return static_cast<int>(i);
    return -1;
}

} // namespace

const std::vector<std::string>& logLevelWords()
{
    static const std::vector<std::string> words = {"fatal",  "critical",    "error", "warning",
                                                   "notice", "information", "debug", "trace"};
    return words;
}

int logPriorityFor(const std::string& level)
{
    const int index = levelIndex(level);
    return index < 0 ? static_cast<int>(Poco::Message::PRIO_TRACE) : index + 1;
}

void setupLogging(const std::string& dataPath, const std::string& level)
{
    const std::string logFile = dataPath + "/" + LOG_FILE_NAME;
    try
    {
        // The log may be set up before anything else has made the data folder.
        createPrivateDirectories(dataPath);
        Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter(LOG_PATTERN));
        formatter->setProperty(Poco::PatternFormatter::PROP_TIMES, "local");
        Poco::AutoPtr<Poco::FormattingChannel> formatting(new Poco::FormattingChannel(formatter));
        Poco::AutoPtr<PrivateFileChannel> file(new PrivateFileChannel);
        file->setFormatter(formatter);
        file->setProperty(Poco::FileChannel::PROP_ROTATION, "10 M");
        file->setProperty(Poco::FileChannel::PROP_PURGEAGE, "7 days");
        file->setProperty(Poco::FileChannel::PROP_PURGECOUNT, "10");

        // A link (or anything but a file) planted at the log's name is never
        // written through: the client then runs without a log file.
        struct stat st;
        if (::lstat(logFile.c_str(), &st) == 0)
        {
            if (!S_ISREG(st.st_mode) || ::access(logFile.c_str(), W_OK) != 0)
                return;
            const int probe = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
            if (probe < 0)
                return;
            ::close(probe);
        }

        file->setProperty(Poco::FileChannel::PROP_PATH, logFile);
        formatting->setChannel(file);
        formatting->open();

        const int priority = logPriorityFor(level);
        Poco::Logger& root = Poco::Logger::root();
        root.setChannel(formatting);
        root.setLevel(priority);
        // Loggers made before this point keep what they had; give them the same.
        Poco::Logger::setChannel("", formatting);
        Poco::Logger::setLevel("", priority);
        root.information(LOG_STARTUP_LINE);
    }
    catch (...)
    {
        // Without a log the client still syncs.
    }
}

} // namespace Sync
} // namespace Varmel
