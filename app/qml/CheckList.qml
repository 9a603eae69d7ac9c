import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion
import Corbel

// A titled list of names to tick; `checkedNames` follows the ticks in list
// order. Unusable names follow, greyed with their reason, never ticked.
Frame {
    id: box

    property string title
    property bool exclusive: false
    property var names: []
    property var unusableNames: []
    property string unusableReason
    property var checkedNames: []
    property alias view: view
    signal toggledName(string name, bool checked)

    function setChecked(name, checked) {
        const next = []
        for (let i = 0; i < entries.count; ++i) {
            const entry = entries.get(i)
            if (!entry.usable)
                continue
            let on = entry.on
            if (entry.name === name)
                on = checked
            else if (box.exclusive && checked)
                on = false
            entries.setProperty(i, "on", on)
            if (on)
                next.push(entry.name)
        }
        box.checkedNames = next
        box.toggledName(name, checked)
    }

    function fill() {
        entries.clear()
        for (const name of box.names)
            entries.append({ name: name, on: false, usable: true })
        for (const name of box.unusableNames)
            entries.append({ name: name, on: false, usable: false })
        box.checkedNames = []
    }
    onNamesChanged: fill()
    onUnusableNamesChanged: fill()

    padding: 8
    ListModel { id: entries }

    ColumnLayout {
        anchors.fill: parent
        spacing: 4
        Label {
            text: box.title + (box.names.length ? "  (" + box.names.length + ")" : "")
                  + (box.unusableNames.length ? "  " + qsTr("%n unusable", "", box.unusableNames.length) : "")
            font.bold: true
        }
        ListView {
            id: view
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: entries
            activeFocusOnTab: true
            ScrollBar.vertical: ScrollBar { }
            Label {
                anchors.centerIn: parent
                visible: view.count === 0
                text: qsTr("none")
                color: palette.placeholderText
            }
            delegate: CheckDelegate {
                id: item
                required property int index
                required property string name
                required property bool on
                required property bool usable
                width: ListView.view.width
                height: 30
                text: item.name
                checked: item.on
                // An unusable name has no box to tick.
                checkable: item.usable
                indicator.visible: item.usable
                readonly property string shown: App.printable(item.text) + (item.usable ? "" : "  (" + box.unusableReason + ")")
                // A file's name is shown as text, never as markup.
                contentItem: Label {
                    leftPadding: item.mirrored ? item.indicator.width + item.spacing : 0
                    rightPadding: item.mirrored ? 0 : item.indicator.width + item.spacing
                    text: item.shown
                    textFormat: Text.PlainText
                    font: item.font
                    color: item.usable ? item.palette.text : "#b71c1c"
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
                onToggled: {
                    box.setChecked(item.name, item.checked)
                    // The list model holds the state; the tick follows it again.
                    item.checked = Qt.binding(() => item.on)
                }
            }
        }
    }
}
