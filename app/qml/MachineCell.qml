import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion

// One cell of a machine's row, drawn as its column says: the column's role
// names the field; progress draws a bar, detail a badge for gone or stalled.
Item {
    id: cell

    required property var machine
    required property var column
    readonly property string role: column.role
    readonly property bool isProgress: role === "progressValue"
    readonly property bool isDetail: role === "detail"
    readonly property bool hasBar: isProgress && machine.progressValue >= 0
    // The text as drawn cut short: the row shows it whole in a tooltip.
    readonly property alias truncated: label.truncated
    // The text as drawn, whole.
    readonly property string text: {
        switch (role) {
        case "name": return machine.name
        case "domain": return machine.domain
        case "address":
            return machine.address === "" ? qsTr("resolving…")
                                      : machine.address + (machine.port >= 0 ? ":" + machine.port : "")
        case "progressValue":
            return machine.progressValue >= 0 ? Math.round(machine.progressValue) + "%" : machine.progress
        case "phase": return machine.phase
        case "detail": return machine.shownDetail
        case "lastChanged": return machine.monitor.changedText(machine.lastChanged, machine.firstSeen, machine.seenAtStart)
        }
        return ""
    }

    RowLayout {
        anchors.fill: parent; anchors.leftMargin: 6; anchors.rightMargin: 6
        spacing: 6
        Loader {
            // Bar and percentage share the cell; the bar takes what is left.
            // Only the progress cell has one: every item of the rows is
            // visited at every frame.
            active: cell.isProgress
            visible: cell.hasBar
            Layout.fillWidth: true
            sourceComponent: ProgressBar {
                // The table's handler shows the tooltips: no hover of its own.
                hoverEnabled: false
                from: 0; to: 100
                value: Math.max(0, cell.machine.progressValue)
            }
        }
        Rectangle {
            visible: cell.isDetail && (cell.machine.gone || cell.machine.stalled)
            Layout.preferredWidth: badge.implicitWidth + 12
            Layout.preferredHeight: 20
            radius: 10
            color: cell.machine.gone ? "#9e9e9e" : "#f0a500"
            Label {
                id: badge
                anchors.centerIn: parent
                text: cell.machine.gone ? qsTr("gone") : qsTr("stalled")
                textFormat: Text.PlainText
                color: cell.machine.gone ? "white" : "#3a2a00"
                font.pixelSize: 11
                font.bold: true
            }
        }
        Label {
            id: label
            Layout.fillWidth: !cell.hasBar
            Layout.preferredWidth: cell.hasBar ? 44 : -1
            horizontalAlignment: cell.hasBar ? Text.AlignRight : Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            text: cell.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.bold: cell.role === "name" || (cell.role === "phase" && (cell.machine.failed || cell.machine.finished))
            color: cell.machine.selected ? palette.highlightedText
                 : cell.role === "lastChanged" ? palette.placeholderText
                 : cell.role === "phase" && cell.machine.finished && !cell.machine.gone ? "#2e7d32"
                 : cell.isDetail && !cell.machine.failed && cell.machine.shownDetail !== cell.machine.detail ? palette.placeholderText
                 : cell.machine.textColor
            Binding on font.family {
                when: cell.role === "address"
                value: "monospace"
            }
        }
    }
}
