// corbel's monitor page in a window of its own, read from outside as a user
// would read it: every half second a block of lines "shown FORMAT|TEXT", one
// for each text drawn (FORMAT: plain, rich, auto, markdown or styled), and
// "table Y HEIGHT", where the table lies in the page, between "dump N" and
// "end"; the shown rows are exported as CSV to the path given after "--"
// each time.
import QtQuick
import Corbel
import "../support/shown_texts.js" as Shown

Window {
    id: probe
    width: 1100
    height: 680
    visible: true
    title: "corbel view probe"

    readonly property string csvPath: {
        const all = Qt.application.arguments
        const at = all.indexOf("--")
        return at < 0 || at + 1 >= all.length ? "" : all[at + 1]
    }
    readonly property var formats: ({ [Text.PlainText]: "plain", [Text.RichText]: "rich",
                                      [Text.AutoText]: "auto", [Text.MarkdownText]: "markdown",
                                      [Text.StyledText]: "styled" })
    property int dumps: 0

    MonitorPage {
        id: page
        anchors.fill: parent
    }

    Timer {
        interval: 500
        repeat: true
        running: true
        onTriggered: {
            probe.dumps++
            console.info("dump " + probe.dumps + " rows " + page.services.count)
            console.info("table " + Math.round(page.list.mapToItem(page, 0, 0).y) + " "
                         + Math.round(page.list.height))
            for (const shown of Shown.under(page))
                console.info("shown " + probe.formats[shown.format] + "|" + shown.text)
            console.info("end")
            if (probe.csvPath !== "")
                page.shown.exportCsv(probe.csvPath)
        }
    }
}
