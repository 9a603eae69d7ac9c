// Versions compare number by number; a feed gives its releases or says
// why it cannot be read.
#include <gtest/gtest.h>

#include "helperapp/UpdateFeed.h"
#include "helperapp/Version.h"

using namespace kit::helperapp;

namespace {

int compare(const char* a, const char* b) {
    const auto x = parseVersion(QString::fromLatin1(a));
    const auto y = parseVersion(QString::fromLatin1(b));
    EXPECT_TRUE(x && y) << a << " " << b;
    return x && y ? compareVersions(*x, *y) : 99;
}

TEST(HelperVersion, ComparesNumberByNumber) {
    struct Case {
        const char *a, *b;
        int order;
    };
    const Case cases[] = {
        {"1.10", "1.9", 1},  {"1.9", "1.10", -1},      {"0.2.0", "0.1.9", 1},
        {"1.2", "1.2.0", 0}, {"1.2.0.1", "1.2", 1},    {"2", "10", -1},
        {"1.01", "1.1", 0},  {"999999999", "1000", 1}, {"0.1.0", "0.1.0", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(compare(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(HelperVersion, RefusesWhatIsNotDottedNumbers) {
    for (const char* text : {"", "1.", ".1", "1..2", "1.2b", "v1.2", "1.2 ", "-1",
                             "1.2.3.4.5.6.7.8.9", "1234567890", "1,2"})
        EXPECT_FALSE(parseVersion(QString::fromLatin1(text))) << '"' << text << '"';
    EXPECT_TRUE(parseVersion(QStringLiteral("1.2.3.4.5.6.7.8")));
}

QByteArray feed(const QByteArray& items) {
    return "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>t</title>" + items +
           "</channel></rss>";
}

QByteArray item(const QByteArray& version, const QByteArray& url, const QByteArray& notes = "") {
    return "<item><title>r</title><description>" + notes + "</description><enclosure url=\"" + url +
           "\" version=\"" + version + "\" type=\"application/gzip\"/></item>";
}

TEST(HelperFeed, TheNewestReleaseWinsWhereverItStands) {
    const Feed parsed =
        parseFeed(feed(item("1.9", "https://h/a") + item("1.10", "https://h/b", "new") +
                       item("1.9.5", "http://h/c")));
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    const Release* newest = newestRelease(parsed);
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->version, "1.10");
    EXPECT_EQ(newest->link.toString(), "https://h/b");
    EXPECT_EQ(newest->notes, "new");
}

TEST(HelperFeed, ReleaseNotesStayTheTextTheFeedWrote) {
    const Feed parsed = parseFeed(feed(item(
        "2.0", "https://h/a", "&lt;b&gt;bold&lt;/b&gt; <![CDATA[<img src=\"x\">]]> &amp; more")));
    ASSERT_EQ(parsed.releases.size(), 1u);
    EXPECT_EQ(parsed.releases[0].notes, "<b>bold</b> <img src=\"x\"> & more");
    const Feed longNotes =
        parseFeed(feed(item("2.0", "https://h/a", QByteArray(kMaxNotes + 50, 'x'))));
    ASSERT_EQ(longNotes.releases.size(), 1u);
    EXPECT_LE(longNotes.releases[0].notes.size(), kMaxNotes + 2);
}

TEST(HelperFeed, ItemsWithoutAUsableVersionOrWebLinkAreSkipped) {
    const QByteArray skipped[] = {
        item("", "https://h/a"),
        item("1.x", "https://h/a"),
        item("3.0", ""),
        item("3.0", "file:///bin/sh"),
        item("3.0", "javascript:alert(1)"),
        item("3.0", "https:///no-host"),
        "<item><title>3.0</title><link>https://h/a</link></item>",
    };
    for (const QByteArray& bad : skipped) {
        const Feed parsed = parseFeed(feed(bad + item("1.0", "https://h/ok")));
        ASSERT_EQ(parsed.releases.size(), 1u) << bad.constData();
        EXPECT_EQ(parsed.releases[0].version, "1.0");
    }
}

TEST(HelperFeed, DocumentsThatAreNotAFeedSayWhy) {
    struct Case {
        QByteArray document;
        const char* error;
    };
    const Case cases[] = {
        {"", "the feed is empty"},
        {" \n", "the feed is empty"},
        {"<html><body>Service unavailable</body></html>", "not an RSS 2.0 feed"},
        {"<rss version=\"0.91\"><channel/></rss>", "not an RSS 2.0 feed"},
        {"<rss version=\"2.0\"><channel><item><enclosure url=\"https://h/a\" version=\"1.0\"/>",
         "not well-formed XML"},
        {"<rss version=\"2.0\"><channel><item></channel></rss>", "not well-formed XML"},
        {feed(""), "lists no release"},
        {feed(item("1.0", "ftp://h/a")), "lists no release"},
        {"<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
         "<rss version=\"2.0\"><channel>" +
             item("1.0", "https://h/a", "&b;") + "</channel></rss>",
         "declares a document type"},
    };
    for (const Case& c : cases) {
        const Feed parsed = parseFeed(c.document);
        EXPECT_TRUE(parsed.releases.empty()) << c.document.constData();
        EXPECT_TRUE(parsed.error.contains(QLatin1String(c.error)))
            << c.document.constData() << " -> " << parsed.error.toStdString();
    }
}

}  // namespace
