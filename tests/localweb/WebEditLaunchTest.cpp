// "/webedit": a server file opened for editing from the server's web page is
// downloaded into an edit folder of its own beside its record and handed to
// the desktop's opener; names an edit folder cannot hold, other file types
// and other origins are refused.
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include "localweb/WebEditFixture.h"

using namespace FerryTest;
using Varmel::Sync::EditRecord;

namespace {

const std::string FORBIDDEN = "404 Sorry, Forbidden";

class WebEditLaunch : public WebEditFixture
{
protected:
    void SetUp() override { startService(); }

    static bool loaded(const Answer& answer)
    {
        return answer.status == 200 && answer.contentType() == "text/html" &&
               answer.body.find("<div id=\"statustag\">Load OK</div>") != std::string::npos &&
               answer.body.find("<body onload=\"javascript:window.close();\">") != std::string::npos;
    }
    static bool failed(const Answer& answer)
    {
        return answer.status == 200 && answer.contentType() == "text/html" &&
               answer.body.find("<div id=\"statustag\">Load FAILED</div>") != std::string::npos &&
               answer.body.find("<body>") != std::string::npos && answer.body.find("onload") == std::string::npos;
    }
};

bool isRandomUUID(const std::string& text)
{
    if (text.size() != 36 || text[14] != '4')
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (text[i] == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))))
            return false;
    }
    return true;
}

} // namespace

TEST_F(WebEditLaunch, DownloadsIntoAFolderOfItsOwnWithItsRecordAndOpensIt)
{
    const Answer answer = requestEdit("?path=%2Fann%2FDocs%2Freport.docx");
    EXPECT_TRUE(loaded(answer)) << answer.body;
    EXPECT_NE(std::string::npos, answer.body.find("<h2 class=\"btn\">Edit in Desktop</h2>"));

    const std::vector<std::string> folders = editFolders();
    ASSERT_EQ(1u, folders.size());
    EXPECT_TRUE(isRandomUUID(folders[0])) << folders[0];
    const std::string folder = webEdit + "/" + folders[0];
    EXPECT_EQ((std::vector<std::string>{"editinfo.xml", "report.docx"}), entries(folder));
    EXPECT_EQ("hello", controller.dir.read("webedit/" + folders[0] + "/report.docx"));

    // The record's fields, each of its own type (the typed reads would throw).
    const EditRecord record = recordOf(folder);
    EXPECT_EQ("report.docx", record.name);
    EXPECT_EQ("/ann/Docs", record.path);
    EXPECT_EQ(5u, record.size);
    EXPECT_EQ(crcOf("hello"), record.checksum);
    EXPECT_EQ(modifiedTicks(folder + "/report.docx"), record.modified);

    // Opened with the file as the one argument, and told.
    EXPECT_EQ((std::vector<std::string>{"xdg-open", folder + "/report.docx"}), opened());
    EXPECT_TRUE(events.contains(4, "report.docx downloaded from cloud for editing"));
    EXPECT_EQ(1, requestCount("/core/loginguest"));

    // The same file again: a second folder with a record of its own.
    EXPECT_TRUE(loaded(requestEdit("?path=%2Fann%2FDocs%2Freport.docx")));
    ASSERT_EQ(2u, editFolders().size());
    EXPECT_EQ(4u, opened().size());
    EXPECT_NE(opened()[1], opened()[3]);
}

TEST_F(WebEditLaunch, RefusesNamesAnEditFolderCannotHoldAndOtherTypes)
{
    // Each is a file on the server; none may reach the edit folder.
    server.putFile(USER, "/ann/Docs/editinfo.xml", "<variantrow/>");
    server.putFile(USER, "/ann/Docs/run.sh", "#!/bin/sh");
    server.putFile(USER, "/ann/Docs/tool.docx.exe", "MZ");
    server.putFile(USER, "/ann/Docs/noextension", "x");
    const struct
    {
        const char* name;
        std::string query;
    } cases[] = {
        {"empty path", "?path="},
        {"empty name", "?path=%2Fann%2FDocs%2F"},
        {"dot", "?path=%2Fann%2FDocs%2F."},
        {"dot dot", "?path=%2Fann%2FDocs%2F.."},
        {"the record's own name", "?path=%2Fann%2FDocs%2Feditinfo.xml"},
        {"a script", "?path=%2Fann%2FDocs%2Frun.sh"},
        {"a program named like a document", "?path=%2Fann%2FDocs%2Ftool.docx.exe"},
        {"no extension", "?path=%2Fann%2FDocs%2Fnoextension"},
        {"a NUL that cuts the name", "?path=%2Fann%2FDocs%2Frun.sh%00.docx"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(failed(requestEdit(c.query))) << c.name;
    EXPECT_TRUE(editFolders().empty());
    EXPECT_TRUE(opened().empty());
    // Refused before any login.
    EXPECT_EQ(0, requestCount("/core/loginguest"));

    // Without "path" at all, or with a query that cannot be decoded: forbidden.
    for (const std::string query : {"", "?other=1", "?path=%ZZ"})
    {
        const Answer answer = requestEdit(query);
        EXPECT_EQ(403, answer.status) << query;
        EXPECT_EQ(FORBIDDEN, answer.body) << query;
    }
}

TEST_F(WebEditLaunch, OnlyTheServersPagesMayAsk)
{
    const struct
    {
        const char* name;
        Headers headers;
        bool allowed;
    } cases[] = {
        {"navigation from the server's page", {{"Sec-Fetch-Site", "cross-site"}, {"Referer", server.url() + "/ui/"}},
         true},
        {"script on the server's page", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", server.url()}}, true},
        {"navigation from another site", {{"Sec-Fetch-Site", "cross-site"}, {"Referer", "http://evil.example/"}},
         false},
        {"script on another site", {{"Origin", "http://evil.example"}}, false},
        {"cross site without a source", {{"Sec-Fetch-Site", "cross-site"}}, false},
    };
    for (const auto& c : cases)
    {
        const Answer answer = requestEdit("?path=%2Fann%2FDocs%2Freport.docx", c.headers);
        if (c.allowed)
        {
            EXPECT_TRUE(loaded(answer)) << c.name;
        }
        else
        {
            EXPECT_EQ(403, answer.status) << c.name;
            EXPECT_EQ(FORBIDDEN, answer.body) << c.name;
        }
    }
    EXPECT_EQ(2u, editFolders().size());
    EXPECT_EQ(2, requestCount("/core/loginguest"));
}

TEST_F(WebEditLaunch, FailuresAnswerTheFailurePage)
{
    // A file that is not on the server: no edit folder is left behind.
    EXPECT_TRUE(failed(requestEdit("?path=%2Fann%2FDocs%2Fmissing.docx")));
    EXPECT_TRUE(editFolders().empty());

    // A refused login: logged and posted, nothing downloaded.
    controller.setSetting("password", "wrong");
    EXPECT_TRUE(failed(requestEdit("?path=%2Fann%2FDocs%2Freport.docx")));
    EXPECT_TRUE(log.contains("Authentication Failed or bad 2FA code or Bad Dev Auth Code"));
    EXPECT_EQ(1, events.count(7));
    EXPECT_EQ(1, requestCount("/core/downloadfile"));

    // A web-edit folder that cannot be made (a file stands in its place).
    controller.setSetting("password", PASSWORD);
    Poco::File(webEdit).remove(true);
    controller.dir.write("webedit", "not a folder");
    EXPECT_TRUE(failed(requestEdit("?path=%2Fann%2FDocs%2Freport.docx")));
    EXPECT_TRUE(opened().empty());
    EXPECT_EQ(0, events.count(4));
}

TEST(WebEditPaths, ServerFolderOfAServerPath)
{
    EXPECT_EQ("/user1/docs", Varmel::Sync::webEditServerFolder("/user1/docs/report.docx"));
    EXPECT_EQ("/", Varmel::Sync::webEditServerFolder("/report.docx"));
    EXPECT_EQ("", Varmel::Sync::webEditServerFolder("report.docx"));
    EXPECT_EQ("/a//b", Varmel::Sync::webEditServerFolder("/a//b/c.doc"));
}
