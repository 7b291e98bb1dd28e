/*
 * Checks which settings come out of a property list and how `${USER}` and `${HOME}` are expanded
 * in a setting's value. Two tests change the process environment variable USER and leave it
 * changed, so each sets or unsets it before building its QSDefaultCfg. The property list test runs
 * the SAX handler over a text in memory.
 */
#include <cstdlib>
#include <map>
#include <sstream>
#include <gtest/gtest.h>
#include <Poco/Path.h>
#include "connector/PLISTHandler.h"
#include "connector/QSDefaultCfg.h"
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLReader.h>

using Quellstor::QSDefaultCfg;

namespace {

std::map<std::string, std::string> readPlist(const std::string& xml)
{
    std::map<std::string, std::string> dictionary;
    Quellstor::PLISTHandler handler(dictionary);
    Poco::XML::SAXParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    parser.setContentHandler(&handler);
    std::istringstream in(xml);
    Poco::XML::InputSource source(in);
    parser.parse(&source);
    return dictionary;
}

} // namespace

TEST(QSConnectorDefaultCfg, EmptyOnThisPlatform)
{
    QSDefaultCfg cfg;
    EXPECT_EQ("", cfg.getString("url"));
    EXPECT_EQ("", cfg.getExpandedString("profile"));
    std::vector<std::string> keys{"kept"};
    cfg.getAllKeys(keys);
    // The caller's vector keeps what it held: getAllKeys neither clears it nor adds to it here.
    EXPECT_EQ(std::vector<std::string>{"kept"}, keys);
}

TEST(QSConnectorDefaultCfg, ExpandsUserThenHome)
{
    ::setenv("USER", "ann${HOME}", 1);
    QSDefaultCfg cfg;
    const std::string home = Quellstor::getCurrentHomePath();
    // back() on an empty string is undefined, so an empty home path ends the test here.
    ASSERT_FALSE(home.empty());
    EXPECT_NE('/', home.back());
    EXPECT_EQ(home + "/sync", cfg.expandString("${HOME}/sync"));
    // A user name holding the home placeholder is expanded too.
    EXPECT_EQ("/x/ann" + home + "/" + "ann" + home, cfg.expandString("/x/${USER}/${USER}"));
    EXPECT_EQ("no placeholders", cfg.expandString("no placeholders"));
}

TEST(QSConnectorDefaultCfg, UserNameFallsBackToPasswordDatabase)
{
    ::unsetenv("USER");
    const std::string name = Quellstor::getCurrentUserName();
    EXPECT_FALSE(name.empty());
    QSDefaultCfg cfg;
    EXPECT_EQ("/home/" + name, cfg.expandString("/home/${USER}"));
}

TEST(QSConnectorDefaultCfg, PropertyListRules)
{
    const auto dict = readPlist(
        "<plist version='1.0'><dict>"
        "<key>url</key><string> http://a </string>"
        "<key>url</key><string>http://second</string>"
        "<key>count</key><integer>4</integer><string>after integer</string>"
        "<key>multi</key><string>\n  line one\n  line two\n</string>"
        "<key>nested</key><dict><key>inner</key><string>v</string></dict>"
        "</dict></plist>");
    // The first value of a repeated key wins. The integer is passed over and its key stays
    // pending, so "count" takes the string after it. Only the outer whitespace is trimmed, and
    // "inner" lands in the same flat map while "nested" gets no entry.
    const std::map<std::string, std::string> expected = {{"url", "http://a"},
                                                          {"count", "after integer"},
                                                          {"multi", "line one\n  line two"},
                                                          {"inner", "v"}};
    EXPECT_EQ(expected, dict);
}
