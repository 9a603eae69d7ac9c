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
    // As tall as the reasons shown need.
    height: Math.max(300, content.implicitHeight + 32)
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
    // The machine's file or the user's may have changed since.
    onVisibleChanged: if (visible) controller.refresh()

    ColumnLayout {
        id: content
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
                // Between the machine's two feeds only: a feed set by hand
                // is not the switch's to replace.
                Switch {
                    id: feedURLButton
                    objectName: "feedURLButton"
                    enabled: controller.server !== "" && !controller.feedByHand
                    text: checked ? qsTr("included") : qsTr("not included")
                    onToggled: controller.toggleFeedURL(feedURLButton)
                }
                Item { Layout.fillWidth: true }

                // The feed a check fetches, read from the same files the
                // checker reads, or why there is none; the whole width,
                // so that an address rarely wraps.
                ColumnLayout {
                    Layout.columnSpan: 3
                    Layout.fillWidth: true
                    spacing: 4
                    Label {
                        text: qsTr("Feed")
                    }
                    Label {
                        id: feedText
                        objectName: "feedText"
                        Layout.fillWidth: true
                        text: controller.feedURL !== "" ? App.printable(controller.feedURL) : qsTr("none: nothing is fetched")
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        font.pixelSize: 13
                        font.bold: controller.feedURL === ""
                    }
                    Label {
                        objectName: "feedByHandText"
                        Layout.fillWidth: true
                        visible: controller.feedByHand
                        text: qsTr("Set by hand (feedURL in %1); the beta switch leaves it.").arg(App.printable(HelperInfo.settingsFile))
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        font.pixelSize: 12
                        color: palette.placeholderText
                    }
                    // Why the machine gives no feed: no server, or its file refused.
                    Label {
                        id: serverProblemText
                        objectName: "serverProblemText"
                        Layout.fillWidth: true
                        visible: text !== ""
                        readonly property string problem: controller.feedProblem !== "" ? controller.feedProblem : controller.serverProblem
                        text: App.printable(problem.charAt(0).toUpperCase() + problem.slice(1))
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        font.pixelSize: 12
                        color: "#b3261e"
                    }
                    Button {
                        visible: controller.feedByHand && controller.server !== ""
                        text: qsTr("Use %1").arg(App.printable(controller.server))
                        onClicked: controller.useServerFeed()
                    }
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
