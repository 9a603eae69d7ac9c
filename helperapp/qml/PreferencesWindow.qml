import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion
import Corbel
import CorbelHelper

// The update preferences: how often to look for a new release, and whether
// beta releases count. UpdatePrefs keeps both in step with the settings.
ApplicationWindow {
    id: window

    // The object that schedules the checks (UpdatePrefs' updater outlet).
    property var updater
    property alias controller: controller
    property alias intervalButton: intervalButton
    property alias feedURLButton: feedURLButton

    width: 540
    height: 250
    minimumWidth: 480
    minimumHeight: 240
    title: qsTr("Corbel Helper Preferences")
    flags: Qt.Dialog
    font.pixelSize: 14

    UpdatePrefs {
        id: controller
        updater: window.updater
        intervalButton: intervalButton
        feedURLButton: feedURLButton
    }

    // The outlets are connected once every object of this file exists.
    Component.onCompleted: controller.awakeFromNib()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        GroupBox {
            Layout.fillWidth: true
            title: qsTr("Software updates")

            GridLayout {
                anchors.fill: parent
                columns: 3
                columnSpacing: 12
                rowSpacing: 10

                Label { text: qsTr("Check for updates every") }
                ComboBox {
                    id: intervalButton
                    Layout.preferredWidth: 130
                    model: ["day", "week", "month", "Never"]
                    currentIndex: 1
                    onActivated: controller.intervalChanged(intervalButton)
                }
                Item { Layout.fillWidth: true }

                Label { text: qsTr("Beta releases") }
                Switch {
                    id: feedURLButton
                    text: checked ? qsTr("included") : qsTr("not included")
                    onToggled: controller.toggleFeedURL(feedURLButton)
                }
                Item { Layout.fillWidth: true }

                Label {
                    Layout.columnSpan: 3
                    Layout.fillWidth: true
                    text: qsTr("Feed: %1").arg(App.printable(feedURLButton.checked ? controller.betaFeedURL : controller.stableFeedURL))
                    font.pixelSize: 12
                    textFormat: Text.PlainText
                    color: palette.placeholderText
                    elide: Text.ElideMiddle
                }
            }
        }

        Label {
            Layout.fillWidth: true
            text: qsTr("Corbel Helper only tells of a new release; it never downloads or installs anything.")
            wrapMode: Text.Wrap
            color: palette.placeholderText
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.fillWidth: true
            Button {
                text: qsTr("Check Now")
                enabled: !!window.updater && typeof window.updater.checkNow === "function"
                onClicked: window.updater.checkNow()
            }
            Item { Layout.fillWidth: true }
            Button {
                text: qsTr("Close")
                onClicked: window.close()
            }
        }
    }

    Shortcut { sequences: [StandardKey.Close]; onActivated: window.close() }
}
