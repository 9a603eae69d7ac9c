import QtQuick
import QtQuick.Controls.Fusion

// One machine in the monitor's table: a cell for each of the monitor's
// columns, coloured by what the machine's status means.
Rectangle {
    id: row

    required property var monitor
    required property int index
    required property string key
    required property string name
    required property string domain
    required property string address
    required property int port
    required property string progress
    required property real progressValue
    required property string phase
    required property string detail
    required property date lastChanged
    required property date firstSeen
    required property bool seenAtStart
    required property string shownDetail
    required property bool gone
    required property bool stalled
    required property bool failed
    required property bool finished
    readonly property bool selected: key === monitor.selectedKey
    readonly property color textColor: gone ? "#8a8a8a" : (failed ? "#b71c1c" : palette.text)

    width: ListView.view.width
    height: 34
    color: selected ? palette.highlight
                    : failed ? "#fdecea"
                    : (index % 2 ? palette.alternateBase : palette.base)
    opacity: gone ? 0.75 : 1

    MouseArea {
        anchors.fill: parent
        onClicked: {
            row.monitor.selectedKey = row.key
            row.ListView.view.forceActiveFocus()
        }
        onDoubleClicked: row.monitor.settings.showDetails = true
    }

    // The cell at `x` (the row's own), or null.
    function cellAt(x) {
        return cells.childAt(x - cells.x, row.height / 2)
    }

    Row {
        id: cells
        x: 4
        height: parent.height

        Repeater {
            model: row.monitor.columns.length
            delegate: MachineCell {
                required property int index
                machine: row
                column: row.monitor.columns[index]
                width: row.monitor.columnWidth(index)
                height: row.height
            }
        }
    }
}
