// CSV as the monitor writes it (RFC 4180, CRLF line ends), each field made
// harmless for spreadsheets that would run one starting with a formula sign.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kit::app {

QString csvField(QString field);
// The lines, each a list of fields, as the file's bytes (UTF-8).
QByteArray csvText(const QList<QStringList>& lines);
// Writes `text` to `path` (a path or a file URL), replacing the file whole;
// false with `error` saying why.
bool writeCsv(const QString& path, const QByteArray& text, QString* error);

}  // namespace kit::app
