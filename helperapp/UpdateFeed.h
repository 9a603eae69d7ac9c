// The releases listed in an update feed: an RSS 2.0 document whose items
// each carry <enclosure url="https://..." version="1.2.0"/> and, as release
// notes, a <description>.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <vector>

#include "helperapp/Version.h"

namespace kit::helperapp {

struct Release {
    QString version;
    Version number;
    QUrl link;      // http or https only
    QString notes;  // plain text, as written in the feed
};

struct Feed {
    std::vector<Release> releases;  // the items that carry a usable version and link
    QString error;                  // empty when the document is a feed
};

// Release notes beyond this many characters are cut.
inline constexpr qsizetype kMaxNotes = 20000;

Feed parseFeed(const QByteArray& document);

// The release with the highest version, or nullptr when there is none.
const Release* newestRelease(const Feed& feed);

}  // namespace kit::helperapp
