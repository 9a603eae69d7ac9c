/*
 * Turns the bytes of an update feed into a list of releases and picks the newest. parseFeed walks
 * the document token by token: the first element must be an rss element of version 2.0, a DTD ends
 * the parse, and each item element is handed to readItem, which keeps it only when it has a
 * parsable version and a web link. Every failure comes back as a Feed with no releases and a
 * message, for which newestRelease then returns nullptr.
 */
#include "helperapp/UpdateFeed.h"

#include <QXmlStreamReader>

namespace kit::helperapp {

namespace {

QString cutNotes(QString notes) {
    notes = notes.trimmed();
    // Example: 20,005 characters after trimming keep the first 20,000 and gain a space and an
    // ellipsis, 20,002 in all, so the marker lies beyond the limit.
    if (notes.size() > kMaxNotes) notes = notes.left(kMaxNotes) + QStringLiteral(" …");
    return notes;
}

// One <item>; the reader stands on its start and is left on its end.
void readItem(QXmlStreamReader& xml, Feed& feed) {
    QString version, link, notes;
    // readNextStartElement stops at the item's end tag, so only direct children are seen; each
    // branch must leave the reader on its child's end, as skipCurrentElement and readElementText
    // both do.
    while (xml.readNextStartElement()) {
        // A later enclosure overwrites an earlier one's version and link, even with empty values.
        if (xml.name() == QLatin1String("enclosure")) {
            const QXmlStreamAttributes attributes = xml.attributes();
            version = attributes.value(QLatin1String("version")).toString().trimmed();
            link = attributes.value(QLatin1String("url")).toString().trimmed();
            xml.skipCurrentElement();
        } else if (xml.name() == QLatin1String("description")) {
            // IncludeChildElements gathers the text of nested elements too, so markup inside a
            // description yields its text rather than an error.
            notes = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else {
            xml.skipCurrentElement();
        }
    }
    const std::optional<Version> number = parseVersion(version);
    const QUrl url(link, QUrl::StrictMode);
    // Only a web page or file is offered to the user, never a local or
    // other kind of address.
    const bool web =
        url.isValid() && !url.host().isEmpty() &&
        (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    // An item lacking either is dropped without a message; parseFeed reports only when none are
    // left.
    if (number && web) feed.releases.push_back({version, *number, url, cutNotes(notes)});
}

}  // namespace

Feed parseFeed(const QByteArray& document) {
    // Checked before the reader runs, so whitespace-only input gets its own message rather than an
    // XML error.
    if (document.trimmed().isEmpty()) return {{}, QStringLiteral("the feed is empty")};
    Feed feed;
    QXmlStreamReader xml(document);
    bool rss = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD) {
            // No entity of a feed needs declaring; refusing them keeps
            // expansion bombs out.
            return {{}, QStringLiteral("the feed declares a document type")};
        }
        if (token != QXmlStreamReader::StartElement) continue;
        // The first start element is the root: anything but rss with version 2.0 ends the parse
        // before any item is read.
        if (!rss) {
            if (xml.name() != QLatin1String("rss") ||
                xml.attributes().value(QLatin1String("version")) != QLatin1String("2.0"))
                return {{}, QStringLiteral("not an RSS 2.0 feed")};
            rss = true;
        } else if (xml.name() == QLatin1String("item")) {
            readItem(xml, feed);
        }
    }
    // A reader error ends the loop too; releases gathered before it are dropped, and the message
    // gives the line.
    if (xml.hasError()) {
        return {{},
                QStringLiteral("not well-formed XML (line %1: %2)")
                    .arg(QString::number(xml.lineNumber()), xml.errorString())};
    }
    if (!rss) return {{}, QStringLiteral("not an RSS 2.0 feed")};
    if (feed.releases.empty())
        return {{}, QStringLiteral("the feed lists no release with a version and a link")};
    return feed;
}

// Ties keep the earlier item, since only a strictly greater comparison replaces it; the pointer
// refers into feed.releases and is valid only while that feed lives.
const Release* newestRelease(const Feed& feed) {
    const Release* newest = nullptr;
    for (const Release& release : feed.releases)
        if (!newest || compareVersions(release.number, newest->number) > 0) newest = &release;
    return newest;
}

}  // namespace kit::helperapp
