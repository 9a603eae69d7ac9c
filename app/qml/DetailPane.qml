import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion
import Corbel

// Everything this console knows of the selected machine, whole: its TXT
// record key by key, where it is, the phases seen with their times and
// durations, and when it went gone or stalled.
Rectangle {
    id: pane

    required property var monitor
    // The machine's roles (ServiceModel.get) and what the console saw of
    // it (ServiceModel.details); empty objects when none is selected.
    property var machine: ({})
    property var details: ({})
    readonly property bool hasMachine: machine.key !== undefined
    signal closeRequested()
    // The current phase's duration runs on while the pane is shown.
    property date now: new Date()

    Timer {
        interval: 1000
        repeat: true
        running: pane.visible && pane.hasMachine
        onTriggered: pane.now = new Date()
    }

    color: palette.base
    border.color: palette.mid

    function time(when) {
        return when && !isNaN(when.getTime()) ? when.toLocaleTimeString(Qt.locale(), "HH:mm:ss") : ""
    }

    // How long a phase lasted: up to the next one, or to now for the last.
    function duration(from, to) {
        const seconds = Math.max(0, Math.round((to.getTime() - from.getTime()) / 1000))
        if (seconds < 60)
            return qsTr("%1 s").arg(seconds)
        if (seconds < 3600)
            return qsTr("%1 min %2 s").arg(Math.floor(seconds / 60)).arg(seconds % 60)
        return qsTr("%1 h %2 min").arg(Math.floor(seconds / 3600)).arg(Math.floor(seconds % 3600 / 60))
    }

    // [label, value] pairs of the facts block.
    readonly property var facts: {
        if (!hasMachine)
            return []
        const m = machine, d = details
        const list = [
            [qsTr("Domain"), m.domain],
            [qsTr("Address"), m.address === "" ? qsTr("resolving…") : m.address + (m.port >= 0 ? ":" + m.port : "")],
            [qsTr("First seen"), time(d.firstSeen) + (m.seenAtStart ? ", " + qsTr("in the first listing") : "")],
            [qsTr("Last changed"), monitor.changedText(m.lastChanged, m.firstSeen, m.seenAtStart)]
        ]
        if (m.gone)
            list.push([qsTr("Gone"), qsTr("since %1").arg(time(d.goneAt))])
        if (m.stalled)
            list.push([qsTr("Stalled"), qsTr("since %1, no change seen for %2").arg(time(d.stalledAt))
                       .arg(duration(m.lastChanged && !isNaN(m.lastChanged.getTime()) ? m.lastChanged : d.firstSeen, pane.now))])
        if (!isNaN(d.backAt.getTime()))
            list.push([qsTr("Back"), time(d.backAt)])
        return list
    }

    readonly property var phaseRows: {
        if (!hasMachine)
            return []
        const phases = details.phases || []
        return phases.map((p, i) => [
            p.phase === "" ? qsTr("(no phase)") : p.phase,
            (p.seenAtStart ? qsTr("before %1").arg(time(p.since)) : time(p.since)) + ", "
                + (p.seenAtStart ? qsTr("≥ %1").arg(duration(p.since, i + 1 < phases.length ? phases[i + 1].since : pane.now))
                                 : duration(p.since, i + 1 < phases.length ? phases[i + 1].since : pane.now))
        ])
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 1
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            color: palette.alternateBase
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 4
                Label {
                    Layout.fillWidth: true
                    objectName: "detailTitle"
                    text: pane.hasMachine ? pane.machine.name : qsTr("Details")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.bold: true
                }
                ToolButton {
                    text: "✕"
                    onClicked: pane.closeRequested()
                }
            }
        }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth

            ColumnLayout {
                width: scroll.availableWidth
                spacing: 4

                Label {
                    Layout.fillWidth: true
                    Layout.margins: 10
                    visible: !pane.hasMachine
                    text: qsTr("Select a machine to see all it tells.")
                    wrapMode: Text.Wrap
                    color: palette.placeholderText
                }

                Label {
                    Layout.fillWidth: true
                    Layout.leftMargin: 10
                    Layout.rightMargin: 10
                    Layout.topMargin: 8
                    visible: pane.hasMachine && (pane.machine.failed || pane.machine.detail !== "" || !pane.machine.hasStatusKeys)
                    objectName: "detailText"
                    text: pane.hasMachine ? pane.machine.shownDetail : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: pane.machine.failed ? "#b71c1c" : palette.text
                    font.bold: pane.machine.failed === true
                }

                // The sections and their lines stay while their texts
                // change (every second, and at each change of the machine):
                // only a line that comes or goes is made or dropped.
                Repeater {
                    model: [qsTr("Status"), qsTr("Phases seen"), qsTr("TXT record")]
                    delegate: ColumnLayout {
                        id: section
                        required property int index
                        required property string modelData
                        readonly property var rows: index === 0 ? pane.facts
                                                  : index === 1 ? pane.phaseRows
                                                  : pane.hasMachine ? (pane.details.txt || []).map(e => [e.key, e.value]) : []
                        Layout.fillWidth: true
                        Layout.leftMargin: 10
                        Layout.rightMargin: 10
                        Layout.topMargin: 6
                        visible: pane.hasMachine
                        spacing: 2
                        Label {
                            text: section.modelData
                            font.bold: true
                            color: palette.placeholderText
                        }
                        Label {
                            visible: section.rows.length === 0
                            text: qsTr("none")
                            color: palette.placeholderText
                        }
                        Repeater {
                            model: section.rows.length
                            delegate: RowLayout {
                                id: fact
                                required property int index
                                readonly property var modelData: section.rows[index] || ["", ""]
                                Layout.fillWidth: true
                                spacing: 8
                                Label {
                                    Layout.preferredWidth: 110
                                    Layout.alignment: Qt.AlignTop
                                    text: fact.modelData[0]
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    color: palette.placeholderText
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: fact.modelData[1]
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
