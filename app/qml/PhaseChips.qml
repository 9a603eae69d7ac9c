import QtQuick
import QtQuick.Controls.Fusion
import Corbel

// How many machines there are, and how many in each phase.
Flow {
    id: chips

    required property ServiceModel services
    required property ServiceFilterModel shown

    spacing: 6

    // The machines listed, of them how many gone; with a filter, how many
    // of them it shows.
    readonly property int listed: chips.shown.showGone ? chips.services.count
                                                       : chips.services.count - chips.services.goneCount
    readonly property bool filtered: chips.shown.filterText !== ""

    Label {
        objectName: "machineCount"
        text: chips.filtered ? qsTr("%1 of %2 machines").arg(chips.shown.count).arg(chips.listed)
                             : (chips.listed === 1 ? qsTr("1 machine") : qsTr("%1 machines").arg(chips.listed))
                               + (chips.shown.showGone && chips.services.goneCount > 0
                                  ? "  " + qsTr("(%1 gone)").arg(chips.services.goneCount) : "")
        rightPadding: 6
        topPadding: 3
    }
    // The phases, made again only when one comes or goes: the counts
    // change many times a second while a lab finishes together.
    property var phases: []
    function updatePhases() {
        const now = Object.keys(chips.services.phaseCounts).sort()
        if (JSON.stringify(now) !== JSON.stringify(chips.phases))
            chips.phases = now
    }
    Component.onCompleted: chips.updatePhases()
    Connections {
        target: chips.services
        function onPhaseCountsChanged() { chips.updatePhases() }
    }

    Repeater {
        model: chips.phases
        delegate: Rectangle {
            id: chip
            required property string modelData
            height: 24
            width: chipText.implicitWidth + 20
            radius: 12
            color: chip.modelData.match(new RegExp(chips.services.failurePattern, "i")) ? "#fbe3e3" : "#e7eef8"
            border.color: Qt.darker(color, 1.15)
            Label {
                id: chipText
                anchors.centerIn: parent
                text: chip.modelData + "  " + chips.services.phaseCounts[chip.modelData]
                textFormat: Text.PlainText
                font.pixelSize: 12
            }
        }
    }
}
