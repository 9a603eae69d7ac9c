import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion
import Qt.labs.settings
import CorbelHelper

// Corbel Helper's window: this machine's imaging status, and news of a
// newer release of the kit.
ApplicationWindow {
    id: window

    visible: true
    width: 600
    height: 600
    minimumWidth: 480
    minimumHeight: 480
    title: "Corbel Helper"
    font.pixelSize: 14

    UpdateChecker { id: checker }

    Settings {
        fileName: HelperInfo.settingsFile
        category: "status"
        property alias path: status.statusPath
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        StatusPanel {
            id: status
            objectName: "statusPanel"
            Layout.fillWidth: true
            statusPath: status.reader.defaultPath
        }

        UpdatePanel {
            objectName: "updatePanel"
            Layout.fillWidth: true
            Layout.fillHeight: true
            checker: checker
        }

        RowLayout {
            Layout.fillWidth: true
            Button {
                id: preferencesButton
                objectName: "preferencesButton"
                text: qsTr("Preferences…")
                onClicked: preferences.show()
            }
            Item { Layout.fillWidth: true }
            Button {
                text: qsTr("Check Now")
                enabled: !checker.checking
                onClicked: checker.checkNow()
            }
        }
    }

    property alias preferences: preferences

    PreferencesWindow {
        id: preferences
        updater: checker
        transientParent: window
    }

    Shortcut { sequence: "Ctrl+,"; onActivated: preferences.show() }
    Shortcut { sequence: StandardKey.Quit; context: Qt.ApplicationShortcut; onActivated: Qt.quit() }
}
