import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion
import Corbel
import "DomainBrowsers.js" as DomainBrowsers

// One unicast domain in the Domains pop-up: its name, whether its browser
// follows it or why not (since when) and how (a copy of the zone, or record
// by record), and the last error met with its time, kept once the domain is
// followed again.
ColumnLayout {
    id: root

    required property string domain
    // The monitor's browsers, one per domain; this one's is found by its domain.
    property var browsers: null
    readonly property MdnsBrowser browser: {
        void (root.browsers ? root.browsers.count : 0)  // found again as browsers come
        return DomainBrowsers.of(root.browsers, root.domain)
    }
    readonly property string domainState: root.browser ? root.browser.state : "starting"
    readonly property bool trouble: root.browser ? root.browser.trouble : false
    readonly property string stateText: {
        if (!root.browser || root.domainState === "starting")
            return qsTr("asking…")
        const since = DomainBrowsers.clock(root.browser.stateSince)
        const state = since === "" ? root.domainState
                                   : qsTr("%1 since %2").arg(root.domainState).arg(since)
        if (root.browser.way === "transfer")
            return qsTr("%1, by zone transfer").arg(state)
        if (root.browser.way === "records")
            return qsTr("%1, record by record").arg(state)
        return state
    }
    readonly property string errorText: {
        if (!root.browser || root.browser.lastError === "")
            return ""
        return qsTr("Last error at %1: %2").arg(DomainBrowsers.clock(root.browser.lastErrorTime))
                                            .arg(root.browser.lastError)
    }

    spacing: 1

    Label {
        Layout.fillWidth: true
        text: root.domain
        textFormat: Text.PlainText
        wrapMode: Text.WrapAnywhere
    }
    Label {
        objectName: "state_" + root.domain
        Layout.fillWidth: true
        text: root.stateText
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.bold: root.trouble
        color: root.trouble ? "#b71c1c" : palette.placeholderText
        wrapMode: Text.Wrap
    }
    Label {
        objectName: "error_" + root.domain
        Layout.fillWidth: true
        visible: text !== ""
        text: root.errorText
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: root.trouble ? "#b71c1c" : palette.placeholderText
        wrapMode: Text.Wrap
    }
    Label {
        objectName: "shortfall_" + root.domain
        Layout.fillWidth: true
        visible: text !== ""
        text: DomainBrowsers.shortfalls(root.browser).join("\n")
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.bold: true
        color: "#b71c1c"
        wrapMode: Text.Wrap
    }
}
