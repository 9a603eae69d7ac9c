import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion
import Corbel

// This machine's own imaging status: the three fields of the last complete
// line of its status file, read again every second.
Frame {
    id: panel

    property alias statusPath: pathField.text
    property alias pathField: pathField
    property alias reader: reader
    readonly property alias fields: reader.fields
    readonly property alias hasStatus: reader.hasStatus
    readonly property alias percent: reader.percent
    readonly property alias failed: reader.failed
    readonly property bool troubled: reader.state === StatusReader.Missing || reader.state === StatusReader.Unreadable

    function readStatus() {
        reader.read()
    }

    padding: 16

    StatusReader {
        id: reader
        path: pathField.text
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Label {
            text: qsTr("This machine")
            font.bold: true
            font.pixelSize: 16
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label { text: qsTr("Status file"); color: palette.placeholderText }
            TextField {
                id: pathField
                Layout.fillWidth: true
                // An empty field reads the default file, which it shows greyed.
                placeholderText: reader.defaultPath
                selectByMouse: true
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Label {
                id: progressText
                Layout.minimumWidth: 64
                text: !panel.hasStatus ? "–" : panel.percent >= 0 ? Math.round(panel.percent) + "%" : App.printable(panel.fields[0])
                textFormat: Text.PlainText
                font.pixelSize: 26
                font.bold: true
                color: panel.failed ? "#b3261e" : panel.hasStatus ? palette.text : palette.placeholderText
            }
            ProgressBar {
                Layout.fillWidth: true
                from: 0
                to: 100
                value: Math.max(0, panel.percent)
                indeterminate: panel.hasStatus && panel.percent < 0 && !panel.failed
                enabled: panel.hasStatus
            }
        }

        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 16
            rowSpacing: 6

            Label { text: qsTr("Phase"); color: palette.placeholderText }
            Label {
                id: phaseText
                Layout.fillWidth: true
                text: panel.hasStatus ? App.printable(panel.fields[1])
                    : reader.state === StatusReader.Missing ? qsTr("missing")
                    : reader.state === StatusReader.Unreadable ? qsTr("unreadable")
                    : qsTr("no status yet")
                textFormat: Text.PlainText
                font.bold: panel.hasStatus || panel.troubled
                color: panel.failed || panel.troubled ? "#b3261e" : panel.hasStatus ? palette.text : palette.placeholderText
                elide: Text.ElideRight
            }
            Label { text: qsTr("Detail"); color: palette.placeholderText }
            Label {
                id: detailText
                Layout.fillWidth: true
                text: panel.hasStatus ? App.printable(panel.fields[2])
                    : reader.state === StatusReader.Missing ? qsTr("%1 is missing: %2").arg(App.printable(reader.filePath)).arg(reader.reason)
                    : reader.state === StatusReader.Unreadable ? qsTr("%1 is unreadable: %2").arg(App.printable(reader.filePath)).arg(reader.reason)
                    : reader.reason !== "" ? qsTr("No status line: %1").arg(reader.reason) : ""
                textFormat: Text.PlainText
                color: panel.troubled ? "#b3261e" : palette.text
                // A reason is read whole; a status file's detail stays on its line.
                wrapMode: panel.hasStatus ? Text.NoWrap : Text.Wrap
                elide: Text.ElideRight
            }
            Label { text: qsTr("Changed"); color: palette.placeholderText }
            Label {
                Layout.fillWidth: true
                text: !panel.hasStatus ? qsTr("not yet")
                    : reader.seenChanging ? reader.since.toLocaleTimeString(Qt.locale(), Locale.LongFormat)
                    : qsTr("before %1").arg(reader.readingSince.toLocaleTimeString(Qt.locale(), Locale.LongFormat))
                textFormat: Text.PlainText
                color: palette.placeholderText
            }
        }
    }
}
