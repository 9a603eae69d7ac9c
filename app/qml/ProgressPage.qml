import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion
import Qt.labs.settings
import QtCore
import Corbel

// This machine's own imaging status: the last line of a status file,
// read once a second.
Item {
    id: page

    property alias pathField: pathField
    property alias detailsButton: detailsButton
    property alias readTimer: readTimer
    property var fields: []
    property date lastUpdate
    property bool hasUpdate: false
    readonly property int detailsHeight: 150
    readonly property real percent: {
        if (page.fields.length !== 3)
            return -1
        const match = /^\s*(\d{1,3}(?:\.\d+)?)\s*%?\s*$/.exec(page.fields[0])
        return match && Number(match[1]) <= 100 ? Number(match[1]) : -1
    }

    function readStatus() {
        const next = App.cbStatus(pathField.text)
        if (JSON.stringify(next) === JSON.stringify(page.fields))
            return
        page.fields = next
        page.lastUpdate = new Date()
        page.hasUpdate = true
    }

    Settings {
        category: "progress"
        // A file of our own: the program sets no organisation for QSettings to go by.
        fileName: String(StandardPaths.writableLocation(StandardPaths.ConfigLocation)).replace(/^file:\/\//, "") + "/corbel.conf"
        property alias statusPath: pathField.text
    }

    Timer {
        id: readTimer
        interval: 1000
        repeat: true
        running: pathField.text !== ""
        triggeredOnStart: true
        onTriggered: page.readStatus()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label { text: qsTr("Status file") }
            TextField {
                id: pathField
                Layout.fillWidth: true
                placeholderText: qsTr("/var/log/imaging.log")
                selectByMouse: true
                onTextChanged: {
                    page.fields = []
                    page.hasUpdate = false
                }
            }
        }

        Frame {
            Layout.fillWidth: true
            padding: 16

            GridLayout {
                anchors.fill: parent
                columns: 2
                columnSpacing: 16
                rowSpacing: 10

                Label { text: qsTr("Progress"); color: palette.placeholderText }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    ProgressBar {
                        id: bar
                        Layout.fillWidth: true
                        visible: page.percent >= 0
                        from: 0
                        to: 100
                        value: Math.max(0, page.percent)
                    }
                    Label {
                        id: progressText
                        text: page.fields.length === 3 ? (page.percent >= 0 ? Math.round(page.percent) + "%" : App.printable(page.fields[0]))
                                                       : qsTr("no status yet")
                        textFormat: Text.PlainText
                        font.pixelSize: 18
                        font.bold: page.fields.length === 3
                        color: page.fields.length === 3 ? palette.text : palette.placeholderText
                    }
                }

                Label { text: qsTr("Phase"); color: palette.placeholderText }
                Label {
                    id: phaseText
                    Layout.fillWidth: true
                    text: page.fields.length === 3 ? App.printable(page.fields[1]) : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    elide: Text.ElideRight
                }

                Label { text: qsTr("Detail"); color: palette.placeholderText }
                Label {
                    id: detailText
                    Layout.fillWidth: true
                    text: page.fields.length === 3 ? App.printable(page.fields[2]) : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                }
            }
        }

        RowLayout {
            Button {
                id: detailsButton
                text: checked ? qsTr("Hide details") : qsTr("Details")
                checkable: true
                onToggled: {
                    const window = page.Window.window
                    if (window)
                        App.animatedResize(window, window.width, window.height + (checked ? page.detailsHeight : -page.detailsHeight))
                }
            }
            Item { Layout.fillWidth: true }
        }

        Frame {
            id: details
            visible: detailsButton.checked
            Layout.fillWidth: true
            Layout.preferredHeight: page.detailsHeight - 10
            GridLayout {
                anchors.fill: parent
                columns: 2
                columnSpacing: 16
                Label { text: qsTr("File"); color: palette.placeholderText }
                Label {
                    text: App.printable(pathField.text)
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    Layout.fillWidth: true
                }
                Label { text: qsTr("Last update"); color: palette.placeholderText }
                Label {
                    id: lastUpdateText
                    text: page.hasUpdate ? page.lastUpdate.toLocaleTimeString(Qt.locale(), Locale.LongFormat) : qsTr("never")
                }
                Label { text: qsTr("Fields"); color: palette.placeholderText }
                Label {
                    id: rawText
                    Layout.fillWidth: true
                    text: page.fields.length ? App.printable(page.fields.map(f => JSON.stringify(f)).join("  ")) : qsTr("none")
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    elide: Text.ElideRight
                }
            }
        }

        Item { Layout.fillHeight: true }
    }
}
