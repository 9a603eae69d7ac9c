import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion
import Qt.labs.settings
import Corbel

// This machine's own imaging status: the last line of a status file,
// read once a second; the default file unless another is chosen.
Item {
    id: page

    property alias pathField: pathField
    property alias detailsButton: detailsButton
    property alias reader: reader
    readonly property alias fields: reader.fields
    readonly property alias percent: reader.percent
    readonly property int detailsHeight: 150
    // What "Details" added to the window, taken off again when they go.
    property int grownBy: 0
    readonly property bool troubled: reader.state === StatusReader.Missing || reader.state === StatusReader.Unreadable

    function toggleDetails(shown) {
        const window = page.Window.window
        if (!window)
            return
        if (shown) {
            const size = App.animatedResize(window, window.width, window.height + page.detailsHeight)
            page.grownBy = Math.max(0, size.height - window.height)
        } else {
            App.animatedResize(window, window.width, window.height - page.grownBy)
            page.grownBy = 0
        }
    }

    Settings {
        category: "progress"
        fileName: App.settingsFile
        property alias statusPath: pathField.text
    }

    StatusReader {
        id: reader
        path: pathField.text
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
                text: reader.defaultPath
                // An empty field reads the default file, which it shows greyed.
                placeholderText: reader.defaultPath
                selectByMouse: true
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
                        visible: reader.percent >= 0
                        from: 0
                        to: 100
                        value: Math.max(0, reader.percent)
                    }
                    Label {
                        id: progressText
                        text: reader.hasStatus ? (reader.percent >= 0 ? Math.round(reader.percent) + "%" : App.printable(reader.fields[0]))
                                               : reader.state === StatusReader.Missing ? qsTr("missing")
                                               : reader.state === StatusReader.Unreadable ? qsTr("unreadable")
                                               : qsTr("no status yet")
                        textFormat: Text.PlainText
                        font.pixelSize: 18
                        font.bold: reader.hasStatus || page.troubled
                        color: reader.hasStatus ? palette.text : page.troubled ? "#b71c1c" : palette.placeholderText
                    }
                }

                Item { visible: problemText.visible; implicitWidth: 1; implicitHeight: 1 }
                Label {
                    id: problemText
                    objectName: "problemText"
                    Layout.fillWidth: true
                    visible: !reader.hasStatus && reader.reason !== ""
                    text: reader.state === StatusReader.Missing ? qsTr("%1 is missing: %2").arg(App.printable(reader.filePath)).arg(reader.reason)
                        : reader.state === StatusReader.Unreadable ? qsTr("%1 is unreadable: %2").arg(App.printable(reader.filePath)).arg(reader.reason)
                        : qsTr("No status line: %1").arg(reader.reason)
                    textFormat: Text.PlainText
                    color: page.troubled ? "#b71c1c" : palette.placeholderText
                    wrapMode: Text.Wrap
                }

                Label { text: qsTr("Phase"); color: palette.placeholderText }
                Label {
                    id: phaseText
                    Layout.fillWidth: true
                    text: reader.hasStatus ? App.printable(reader.fields[1]) : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    elide: Text.ElideRight
                }

                Label { text: qsTr("Detail"); color: palette.placeholderText }
                Label {
                    id: detailText
                    Layout.fillWidth: true
                    text: reader.hasStatus ? App.printable(reader.fields[2]) : ""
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
                onToggled: page.toggleDetails(checked)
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
                    text: App.printable(reader.filePath)
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    Layout.fillWidth: true
                }
                Label { text: qsTr("Changed"); color: palette.placeholderText }
                Label {
                    id: lastUpdateText
                    text: !reader.hasStatus ? qsTr("never")
                        : reader.seenChanging ? reader.since.toLocaleTimeString(Qt.locale(), Locale.LongFormat)
                        : qsTr("before %1").arg(reader.readingSince.toLocaleTimeString(Qt.locale(), Locale.LongFormat))
                }
                Label { text: qsTr("Fields"); color: palette.placeholderText }
                Label {
                    id: rawText
                    Layout.fillWidth: true
                    text: reader.hasStatus ? App.printable(Array.from(reader.fields, f => JSON.stringify(f)).join("  ")) : qsTr("none")
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    elide: Text.ElideRight
                }
            }
        }

        Item { Layout.fillHeight: true }
    }
}
