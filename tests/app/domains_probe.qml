// corbel's monitor page in a window of its own with its Domains pop-up
// open, read from outside as a user would read it: every half second a
// block of lines between "dump N" and "end": "state DOMAIN|TEXT" and
// "error DOMAIN|TEXT" as each domain's row of the pop-up shows them,
// "shortfall DOMAIN|TEXT" for why a domain's machines may be missing,
// "mark|TEXT" for the monitor's mark of domains in trouble, "table y N"
// for where the table starts, and "shown TEXT" for every text drawn on the
// page.
import QtQuick
import Corbel
import "../support/shown_texts.js" as Shown

Window {
    id: probe
    width: 1100
    height: 680
    visible: true
    title: "corbel domains probe"

    property int dumps: 0

    MonitorPage {
        id: page
        anchors.fill: parent
    }

    function named(root, found) {
        if (!root || !root.visible)
            return found
        const n = String(root.objectName)
        if (n.startsWith("state_") || n.startsWith("error_") || n.startsWith("shortfall_")
                || n === "domainTrouble")
            found.push(root)
        for (let i = 0; i < root.children.length; ++i)
            probe.named(root.children[i], found)
        return found
    }

    Component.onCompleted: page.domainsPopup.open()

    Timer {
        interval: 500
        repeat: true
        running: true
        onTriggered: {
            probe.dumps++
            console.info("dump " + probe.dumps)
            console.info("table y " + Math.round(page.list.mapToItem(page, 0, 0).y))
            for (const item of probe.named(page.domainsPopup.contentItem, []).concat(probe.named(page, []))) {
                const n = String(item.objectName)
                if (n === "domainTrouble")
                    console.info("mark|" + item.text)
                else
                    console.info(n.replace(/_/, " ") + "|" + item.text)
            }
            for (const shown of Shown.under(page))
                console.info("shown " + shown.text)
            console.info("end")
        }
    }
}
