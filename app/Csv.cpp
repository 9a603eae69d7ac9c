/*
 * Turns rows of text into CSV bytes and writes them: csvField guards and quotes one field, csvText
 * joins the fields with commas and ends each line with CRLF, and writeCsv hands the bytes to
 * kit::writeFileAtomically after turning a file URL into a path.
 */
#include "app/Csv.h"

#include <QObject>
#include <QUrl>
#include <string>

#include "app/OutsideText.h"
#include "platform/file.h"

namespace kit::app {

QString csvField(QString field) {
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // A field starting with =, +, -, @, a tab or a carriage return gets a leading apostrophe, so
    // =1+1 is written as '=1+1.
    if (!field.isEmpty() && formulaStarts.contains(field.front())) field.prepend(u'\'');
    // Quoting comes after the apostrophe is added; inner quotes are doubled, so a"b becomes
    // "a""b".
    if (field.contains(u',') || field.contains(u'"') || field.contains(u'\n') ||
        field.contains(u'\r')) {
        field.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        field = u'"' + field + u'"';
    }
    return field;
}

QByteArray csvText(const QList<QStringList>& lines) {
    QString text;
    for (const QStringList& line : lines) {
        QStringList fields;
        fields.reserve(line.size());
        for (const QString& field : line) fields << csvField(field);
        text += fields.join(u',') + QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

bool writeCsv(const QString& path, const QByteArray& text, QString* error) {
    const QUrl url(path);
    // Text that is not a file URL is used as the path just as given.
    const QString file = url.isLocalFile() ? url.toLocalFile() : path;
    if (file.isEmpty()) {
        if (error) *error = QObject::tr("No file to export to.");
        return false;
    }
    std::string why;
    if (!kit::writeFileAtomically(file.toStdString(), text.toStdString(), 0644, &why)) {
        if (error) *error = QObject::tr("Cannot write %1: %2").arg(shownText(file), shownText(why));
        return false;
    }
    return true;
}

}  // namespace kit::app
