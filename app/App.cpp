/*
 * Backs the QML singleton: most methods turn their QString arguments into std::string, call the
 * matching kit::app helper, and turn its byte strings back into QStringList or QVariant values,
 * keeping no state between calls. animatedResize is the one that acts on a window: it parents a
 * named QVariantAnimation to the window and stops any earlier one of that name first. The
 * dictionary methods change the JavaScript object passed in and hand it back. NewDict needs the
 * engine that owns this object.
 */
#include "app/App.h"

#include <QDir>
#include <QFileInfo>
#include <QJSEngine>
#include <QScreen>
#include <QStandardPaths>
#include <QVariantAnimation>
#include <QWindow>
#include <algorithm>

#include "app/CocoaUtilities.h"
#include "app/OutsideText.h"

namespace {

// Like toQt, but each name goes through kit::app::keyText rather than a plain conversion;
// folderListing uses it for every list of names.
QStringList keyTexts(const std::vector<std::string>& list) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(list.size()));
    for (const auto& s : list) out.append(kit::app::keyText(s));
    return out;
}

// Each byte string is read as UTF-8; an empty list gives an empty list.
QStringList toQt(const std::vector<std::string>& list) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(list.size()));
    for (const auto& s : list) out.append(QString::fromStdString(s));
    return out;
}

// The name of the one resize animation a window runs at a time.
const char* const kResizeAnimation = "corbelAnimatedResize";

}  // namespace

App::App(QObject* parent) : QObject(parent) {}

QString App::settingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) +
           QStringLiteral("/corbel.conf");
}

QSize App::animatedResize(QWindow* window, int width, int height) {
    // A null window answers an empty QSize and nothing moves.
    if (!window) return {};
    // A resize asked for while another runs starts from where that one is.
    for (auto* running :
         window->findChildren<QVariantAnimation*>(kResizeAnimation, Qt::FindDirectChildrenOnly))
        running->stop();
    // In Qt a window's geometry is its content area; its top-left corner is
    // kept, so the content grows or shrinks downwards and to the right.
    const QRect from = window->geometry();
    QSize size(width, height);
    if (const QScreen* screen = window->screen()) {
        // Growth stops at the available area's edge, frame included, so
        // that nothing of the window goes where it cannot be reached.
        const QRect area = screen->availableGeometry();
        const QMargins frame = window->frameMargins();
        // QRect::right() is left + width - 1, hence the + 1. Example: available area 0..1919
        // across, window left at 100, right frame 1, gives room for 1920 - 100 - 1 = 1819.
        const int roomWidth = area.right() + 1 - from.left() - frame.right();
        const int roomHeight = area.bottom() + 1 - from.top() - frame.bottom();
        // Only growth is clamped; a shrink is taken as asked. Asking 2000 from 1000 with room 1819
        // gives 1819. A window already 1900 wide with room 1819 stays 1900, because the outer max
        // never drops below the current width.
        if (size.width() > from.width())
            size.setWidth(std::max(from.width(), std::min(size.width(), roomWidth)));
        if (size.height() > from.height())
            size.setHeight(std::max(from.height(), std::min(size.height(), roomHeight)));
    }
    const QRect to(from.topLeft(), size);
    auto* animation = new QVariantAnimation(window);
    // The later call finds and stops this animation by this name.
    animation->setObjectName(kResizeAnimation);
    animation->setDuration(200);
    animation->setStartValue(from);
    animation->setEndValue(to);
    // With the window as context the connection ends if the window is destroyed; each interpolated
    // QRect is applied whole.
    QObject::connect(animation, &QVariantAnimation::valueChanged, window,
                     [window](const QVariant& value) { window->setGeometry(value.toRect()); });
    // DeleteWhenStopped frees the animation when it finishes or when a later call stops it.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    // The clamped size is answered at once, before the animation has run.
    return size;
}

bool App::pathIsDirectory(const QString& path) const {
    return kit::app::pathIsDirectory(path.toStdString());
}

QStringList App::contentsOfDirWithProperties(const QString& path, bool exec, bool pkg) const {
    return toQt(kit::app::contentsOfDirWithProperties(path.toStdString(), exec, pkg));
}

QStringList App::dimagesInDir(const QString& path) const {
    return toQt(kit::app::dimagesInDir(path.toStdString()));
}

// QJSValue refers to the caller's object, so setting on this copy changes theirs. A non-object,
// such as undefined, comes back unchanged with nothing set.
QJSValue App::SetValue(const QJSValue& value, const QString& key, QJSValue dict) {
    if (dict.isObject()) dict.setProperty(key, value);
    return dict;
}

// As with SetValue, a non-object comes back unchanged.
QJSValue App::RemoveValueForKey(const QString& key, QJSValue dict) {
    if (dict.isObject()) dict.deleteProperty(key);
    return dict;
}

// A fresh object holding only key: value, made by the engine that this singleton belongs to.
QJSValue App::NewDict(const QJSValue& value, const QString& key) {
    QJSEngine* engine = qjsEngine(this);
    if (!engine) return {};  // reached from C++ only: there is no JavaScript to answer to
    QJSValue dict = engine->newObject();
    dict.setProperty(key, value);
    return dict;
}

// The sort is stable, so names equal but for case keep their given order: ["b", "A", "a"] gives
// ["A", "a", "b"].
QStringList App::returnSortedList(const QStringList& list) const {
    QStringList sorted = list;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return sorted;
}

// Empty whenever there is no status line; the reason that readStatus finds is dropped here.
QStringList App::cbStatus(const QString& path) const {
    return toQt(kit::app::cbStatus(path.toStdString()));
}

QVariantList App::getCurrentModels(const QString& path) const {
    QVariantList models;
    for (const auto& model : kit::app::getCurrentModels(path.toStdString()))
        models.append(QString::fromStdString(model));
    return models;
}

QVariantMap App::folderListing(const QString& path, int maxEntries) const {
    // A positive maxEntries such as 5 stops after five entries other than "." and "..", and
    // truncated is set only if a sixth exists.
    const auto listing =
        kit::app::listFolder(path.toStdString(), maxEntries > 0 ? static_cast<size_t>(maxEntries)
                                                                : kit::app::kMaxFolderEntries);
    // "error" is an empty string when the folder was read to its end.
    return {{QStringLiteral("images"), keyTexts(listing.images)},
            {QStringLiteral("packages"), keyTexts(listing.packages)},
            {QStringLiteral("scripts"), keyTexts(listing.scripts)},
            {QStringLiteral("unusableImages"), keyTexts(listing.unusableImages)},
            {QStringLiteral("unusablePackages"), keyTexts(listing.unusablePackages)},
            {QStringLiteral("unusableScripts"), keyTexts(listing.unusableScripts)},
            {QStringLiteral("truncated"), listing.truncated},
            {QStringLiteral("error"), kit::app::shownText(listing.error)}};
}

QUrl App::startFolder(const QString& path, bool isFolder) const {
    if (!path.isEmpty()) {
        // A relative path is the working folder's, as for the listings.
        QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(path));
        // For a file, or for a folder field whose folder is not there, the search starts from the
        // parent. Example: "docs/a.txt" in /home/u becomes /home/u/docs.
        if (!isFolder || !QFileInfo(folder).isDir()) folder = QFileInfo(folder).path();
        // Up to the nearest folder that exists; "/" always does.
        while (!QFileInfo(folder).isDir() && folder != QFileInfo(folder).path())
            folder = QFileInfo(folder).path();
        if (QFileInfo(folder).isDir()) return QUrl::fromLocalFile(folder);
    }
    // An empty path, or one with no existing folder above it, starts at home.
    return QUrl::fromLocalFile(QDir::homePath());
}

QString App::printable(const QString& text, bool keepLines) const {
    // Splitting at line feeds first keeps them out of shownText, so they are not escaped as
    // control characters.
    if (!keepLines) return kit::app::shownText(text);
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) line = kit::app::shownText(line);
    return lines.join(u'\n');
}
