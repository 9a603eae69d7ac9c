import QtQuick
import QtQuick.Controls
import Corbel

ApplicationWindow {
    visible: true
    width: 640; height: 480
    title: "Corbel"
    Label { text: App.pathIsDirectory("/") ? "yes" : "no" }
}
