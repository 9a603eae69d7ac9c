// The program entry shared by both applications: start the QML engine with
// the Corbel module, load the main QML file, run the event loop.
#pragma once

#include <QString>

namespace kit::app {

// Answers the event loop's exit status, or 1 when the main file does not load.
int runApplication(int argc, char* argv[], const QString& mainFile);

}  // namespace kit::app
