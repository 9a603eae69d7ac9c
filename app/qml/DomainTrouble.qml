import QtQuick
import QtQuick.Controls.Fusion
import Corbel
import "DomainBrowsers.js" as DomainBrowsers

// A mark among the monitor's tools naming the unicast domains whose
// machines cannot be seen, and why, and the domains whose browser knows it
// misses machines (a daemon whose cache is full, say). It asks for no
// height (drawn across the middle of the row), so the table below never
// moves when it comes or goes; a click asks for the Domains pop-up, where
// each error is whole.
Item {
    id: root

    // The monitor's browsers, one per unicast domain.
    property var browsers: null
    // The browser of local.
    property MdnsBrowser local: null
    // Each browser that misses machines: {domain, reasons}.
    readonly property var missing: {
        const list = []
        const all = [root.local]
        void (root.browsers ? root.browsers.count : 0)
        for (let i = 0; root.browsers && i < root.browsers.count; ++i)
            all.push(root.browsers.objectAt(i))
        for (const b of all) {
            const reasons = DomainBrowsers.shortfalls(b)
            if (reasons.length > 0)
                list.push({ domain: b.domain, reasons: reasons })
        }
        return list
    }
    readonly property var troubled: {
        void (root.browsers ? root.browsers.count : 0)
        return DomainBrowsers.troubled(root.browsers)
    }
    readonly property string troubleText: {
        const list = root.troubled
        if (list.length === 0)
            return ""
        if (list.length === 1)
            return qsTr("%1 %2").arg(list[0].domain).arg(list[0].state)
        return qsTr("%1 domains not followed: %2").arg(list.length)
            .arg(list.map(b => b.domain + " " + b.state).join(", "))
    }
    readonly property string text: root.missing.map(m => m.domain + ": " + m.reasons.join("; "))
        .concat(root.troubleText === "" ? [] : [root.troubleText]).join("; ")
    readonly property string details: root.missing.map(
        m => m.reasons.map(r => m.domain + ": " + r).join("\n")).concat(root.troubled.map(
        b => b.domain + " " + b.state + (b.lastError === "" ? "" : ": " + b.lastError))).join("\n")

    signal activated()

    implicitHeight: 0
    implicitWidth: 0

    Rectangle {
        id: dot
        visible: root.text !== ""
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        radius: 9
        color: "#c62828"
        Label {
            anchors.centerIn: parent
            text: "!"
            color: "white"
            font.bold: true
            font.pixelSize: 13
        }
    }
    Label {
        id: mark
        objectName: "domainTrouble"
        visible: root.text !== ""
        anchors.left: dot.right
        anchors.leftMargin: 6
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        textFormat: Text.PlainText
        color: "#b71c1c"
        font.bold: true
        elide: Text.ElideRight
    }
    MouseArea {
        id: area
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: 24
        enabled: root.text !== ""
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.activated()
    }
    ToolTip {
        visible: area.containsMouse && root.details !== ""
        contentItem: Label {
            text: root.details
            textFormat: Text.PlainText
        }
    }
}
