/*
 * Answers the QML singleton's two constant properties: build version and settings path.
 */
#include "helperapp/HelperInfo.h"

#include "helperapp/UpdateSettings.h"

QString HelperInfo::version() { return QStringLiteral(CORBEL_VERSION); }

QString HelperInfo::settingsFile() { return kit::helperapp::settingsPath(); }
