import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion
import Corbel
import CorbelHelper

// What the last update check found. Everything from the feed is shown as
// plain text, escaped (App.printable): release notes never become markup or
// links, nor turn text around.
Frame {
    id: panel

    // An UpdateChecker, or any object with its properties.
    property var checker
    readonly property bool newer: !!checker && checker.status === UpdateChecker.UpdateAvailable
    property alias notesArea: notesArea

    padding: 16

    function statusLine() {
        const checker = panel.checker
        if (!checker)
            return ""
        if (checker.checking)
            return qsTr("Checking for updates…")
        switch (checker.status) {
        case UpdateChecker.UpdateAvailable:
            return qsTr("Version %1 is available").arg(App.printable(checker.latestVersion))
        case UpdateChecker.UpToDate:
            return qsTr("Corbel Helper is up to date")
        case UpdateChecker.Failed:
            return qsTr("Could not check for updates")
        default:
            return checker.interval > 0 ? qsTr("No check made yet") : qsTr("Automatic checks are off")
        }
    }

    // This machine's local time with its zone named, as the status's
    // "Changed" shows it.
    function when(date) {
        if (!date || isNaN(date.getTime()))
            return qsTr("never")
        return date.toLocaleDateString(Qt.locale(), Locale.ShortFormat) + " " + date.toLocaleTimeString(Qt.locale(), Locale.LongFormat)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: qsTr("Software updates")
                font.bold: true
                font.pixelSize: 16
            }
            Item { Layout.fillWidth: true }
            Label {
                text: qsTr("installed: %1").arg(HelperInfo.version)
                textFormat: Text.PlainText
                color: palette.placeholderText
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Rectangle {
                implicitWidth: 12
                implicitHeight: 12
                radius: 6
                color: panel.newer ? "#1a73e8" : panel.checker && panel.checker.status === UpdateChecker.UpToDate ? "#2e7d32"
                     : panel.checker && panel.checker.status === UpdateChecker.Failed ? "#b3261e" : "#9e9e9e"
            }
            Label {
                id: statusText
                Layout.fillWidth: true
                text: panel.statusLine()
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.bold: panel.newer
                elide: Text.ElideRight
            }
            // Only on the user's click, and only an http or https address.
            Button {
                visible: panel.newer
                text: qsTr("Open in Browser")
                onClicked: Qt.openUrlExternally(panel.checker.downloadURL)
            }
        }

        // The whole reason, however long: wrapped (a long address anywhere),
        // and again in a tooltip.
        Label {
            id: problemText
            objectName: "problemText"
            Layout.fillWidth: true
            visible: text !== ""
            text: panel.checker ? App.printable(panel.checker.problem) : ""
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            color: "#b3261e"
            HoverHandler { id: problemHover }
            ToolTip.visible: problemHover.hovered && problemText.text !== ""
            ToolTip.text: problemText.text
            ToolTip.delay: 500
        }

        GridLayout {
            Layout.fillWidth: true
            visible: panel.newer
            columns: 2
            columnSpacing: 10
            Label { text: qsTr("Download"); color: palette.placeholderText }
            TextField {
                id: linkField
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                text: panel.newer ? App.printable(panel.checker.downloadURL.toString()) : ""
                // The host, not the end of a long address, is what to read first.
                onTextChanged: cursorPosition = 0
            }
        }

        Label {
            visible: panel.newer
            text: qsTr("Release notes")
            color: palette.placeholderText
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: panel.newer ? 60 : 0
            visible: panel.newer
            // Wrapped notes take the view's width instead of widening it.
            contentWidth: availableWidth
            TextArea {
                id: notesArea
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                text: panel.newer ? App.printable(panel.checker.releaseNotes, true) : ""
                background: Rectangle {
                    color: palette.base
                    border.color: palette.mid
                    radius: 2
                }
            }
        }
        Item {
            Layout.fillHeight: true
            visible: !panel.newer
        }

        Label {
            objectName: "lastCheckedText"
            Layout.fillWidth: true
            text: qsTr("Last checked: %1").arg(panel.checker ? panel.when(panel.checker.lastCheck) : qsTr("never"))
            textFormat: Text.PlainText
            color: palette.placeholderText
            elide: Text.ElideRight
        }
    }
}
