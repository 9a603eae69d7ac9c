import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion
import "DomainBrowsers.js" as DomainBrowsers

// The domains watched: local. always, and the unicast domains that the
// monitor adds and removes.
Popup {
    id: popup

    // The monitor page whose domains these are.
    required property var monitor

    width: 380
    modal: true
    focus: true
    padding: 12
    onOpened: newDomain.forceActiveFocus()

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 8

        Label {
            text: qsTr("Domains watched")
            font.bold: true
        }
        Label {
            text: qsTr("local. (multicast DNS, always)")
            color: palette.placeholderText
        }
        Label {
            objectName: "shortfall_local."
            Layout.fillWidth: true
            visible: text !== ""
            text: DomainBrowsers.shortfalls(popup.monitor.browser).join("\n")
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.bold: true
            color: "#b71c1c"
            wrapMode: Text.Wrap
        }
        Repeater {
            model: popup.monitor.domains
            delegate: RowLayout {
                id: domainRow
                required property string domain
                Layout.fillWidth: true
                DomainState {
                    Layout.fillWidth: true
                    domain: domainRow.domain
                    browsers: popup.monitor.domainBrowsers
                }
                Button {
                    text: qsTr("Remove")
                    objectName: "remove_" + domainRow.domain
                    onClicked: popup.monitor.removeDomain(domainRow.domain)
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            TextField {
                id: newDomain
                Layout.fillWidth: true
                placeholderText: qsTr("Domain, e.g. lab.example.org")
                selectByMouse: true
                onAccepted: addButton.clicked()
            }
            Button {
                id: addButton
                text: qsTr("Add")
                enabled: newDomain.text.trim() !== ""
                onClicked: {
                    domainError.text = popup.monitor.addDomain(newDomain.text)
                    if (domainError.text === "")
                        newDomain.text = ""
                }
            }
        }
        Label {
            id: domainError
            Layout.fillWidth: true
            visible: text !== ""
            textFormat: Text.PlainText
            color: "#b71c1c"
            wrapMode: Text.Wrap
        }
    }
}
