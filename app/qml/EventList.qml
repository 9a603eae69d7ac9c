import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion
import Corbel

// What happened to the machines while this console watched, newest first,
// in a pane of its own whose height never changes, so that the table above
// stays where it is.
Rectangle {
    id: pane

    required property EventLog events
    // Asked to save the events as CSV.
    signal exportRequested()

    color: palette.base
    border.color: palette.mid
    implicitHeight: 150

    readonly property var kindTexts: ({
        finished: qsTr("finished"), failed: qsTr("failed"), stalled: qsTr("stalled"),
        gone: qsTr("gone"), back: qsTr("back")
    })
    readonly property var kindColors: ({
        finished: "#2e7d32", failed: "#b71c1c", stalled: "#8a5a00", gone: "#6d6d6d", back: "#1565c0"
    })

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
                    text: qsTr("Events (%1)").arg(pane.events.count)
                    font.bold: true
                }
                Item { Layout.fillWidth: true }
                ToolButton {
                    objectName: "exportEvents"
                    text: qsTr("Export…")
                    enabled: pane.events.count > 0
                    onClicked: pane.exportRequested()
                }
                ToolButton {
                    objectName: "clearEvents"
                    text: qsTr("Clear")
                    enabled: pane.events.count > 0
                    onClicked: pane.events.clear()
                }
            }
        }

        ListView {
            id: eventList
            objectName: "eventList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: pane.events
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            Label {
                anchors.centerIn: parent
                visible: eventList.count === 0
                text: qsTr("Machines that finish, fail, stall, go or come back are listed here.")
                color: palette.placeholderText
            }

            delegate: Item {
                id: event
                required property date time
                required property string kind
                required property string name
                required property string text
                width: ListView.view.width
                height: 24
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    spacing: 10
                    Label {
                        Layout.preferredWidth: 72
                        text: event.time.toLocaleTimeString(Qt.locale(), "HH:mm:ss")
                        font.family: "monospace"
                        color: palette.placeholderText
                    }
                    Label {
                        Layout.preferredWidth: 200
                        text: event.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.bold: true
                    }
                    Label {
                        Layout.preferredWidth: 70
                        text: pane.kindTexts[event.kind] || event.kind
                        textFormat: Text.PlainText
                        color: pane.kindColors[event.kind] || palette.text
                        font.bold: true
                    }
                    Label {
                        Layout.fillWidth: true
                        text: event.text
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }
}
