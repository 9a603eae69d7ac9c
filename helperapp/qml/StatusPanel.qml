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
    property alias readTimer: readTimer
    property var fields: []
    property date lastChange
    property bool changed: false
    readonly property bool hasStatus: fields.length === 3
    readonly property real percent: {
        if (!panel.hasStatus)
            return -1
        const match = /^\s*(\d{1,3}(?:\.\d+)?)\s*%?\s*$/.exec(panel.fields[0])
        return match && Number(match[1]) <= 100 ? Number(match[1]) : -1
    }
    readonly property bool failed: hasStatus && /^\s*(fail|error)/i.test(fields[1])

    function readStatus() {
        const next = App.cbStatus(pathField.text)
        if (JSON.stringify(next) === JSON.stringify(panel.fields))
            return
        panel.fields = next
        panel.lastChange = new Date()
        panel.changed = true
    }

    padding: 16

    Timer {
        id: readTimer
        interval: 1000
        repeat: true
        running: pathField.text !== ""
        triggeredOnStart: true
        onTriggered: panel.readStatus()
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
                placeholderText: "/var/log/imaging.log"
                selectByMouse: true
                onTextChanged: {
                    panel.fields = []
                    panel.changed = false
                }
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
                text: panel.hasStatus ? App.printable(panel.fields[1]) : qsTr("no status yet")
                textFormat: Text.PlainText
                font.bold: panel.hasStatus
                color: panel.failed ? "#b3261e" : panel.hasStatus ? palette.text : palette.placeholderText
                elide: Text.ElideRight
            }
            Label { text: qsTr("Detail"); color: palette.placeholderText }
            Label {
                id: detailText
                Layout.fillWidth: true
                text: panel.hasStatus ? App.printable(panel.fields[2]) : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }
            Label { text: qsTr("Changed"); color: palette.placeholderText }
            Label {
                Layout.fillWidth: true
                text: panel.changed ? panel.lastChange.toLocaleTimeString(Qt.locale(), Locale.LongFormat) : qsTr("not yet")
                textFormat: Text.PlainText
                color: palette.placeholderText
            }
        }
    }
}
