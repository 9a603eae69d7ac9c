// The monitor's model on a real browser, watched from outside: every half
// second a block of lines "row KEY|ADDRESS|PORT|PROGRESS|PHASE|DETAIL|FLAGS"
// between "dump N" and "end", and the model's change notifications so far.
// Arguments after "--": TYPE [PROGRESS_KEY PHASE_KEY DETAIL_KEY [quiet]],
// and anywhere among them "domain=NAME" for each unicast domain to watch
// beside local. (then each row also gets "domain KEY|DOMAIN").
import QtQuick
import Corbel

Item {
    id: probe

    readonly property var allArgs: {
        const all = Qt.application.arguments
        const at = all.indexOf("--")
        return at < 0 ? [] : all.slice(at + 1)
    }
    readonly property var args: allArgs.filter(a => !a.startsWith("domain="))
    readonly property var domains: allArgs.filter(a => a.startsWith("domain=")).map(a => a.slice(7))
    readonly property bool quiet: args.length > 4 && args[4] === "quiet"
    property int inserted: 0
    property int changed: 0
    property int removed: 0
    property int resets: 0
    property int layouts: 0
    property int txtUpdates: 0
    property int dumps: 0
    property real started: Date.now()
    property real allResolvedAt: 0

    MdnsBrowser {
        id: browser
        onTxtUpdated: probe.txtUpdates++
    }

    Component {
        id: domainBrowser
        MdnsBrowser { onTxtUpdated: probe.txtUpdates++ }
    }

    ServiceModel {
        id: model
        browser: browser
        progressKey: probe.args.length > 1 ? probe.args[1] : "progress"
        phaseKey: probe.args.length > 2 ? probe.args[2] : "phase"
        detailKey: probe.args.length > 3 ? probe.args[3] : "detail"
    }

    Connections {
        target: model
        function onRowsInserted() { probe.inserted++ }
        function onRowsRemoved() { probe.removed++ }
        function onDataChanged() { probe.changed++ }
        function onModelReset() { probe.resets++ }
        function onLayoutChanged() { probe.layouts++ }
    }

    function flags(row) {
        let f = []
        if (row.gone) f.push("gone")
        if (row.stalled) f.push("stalled")
        if (row.failed) f.push("failed")
        if (row.finished) f.push("finished")
        return f.join(",")
    }

    Timer {
        interval: 500
        repeat: true
        running: true
        onTriggered: {
            let resolved = 0
            let lines = []
            for (let i = 0; i < model.count; i++) {
                const row = model.get(i)
                if (row.resolved) resolved++
                if (!probe.quiet)
                    lines.push("row " + [row.key, row.address, row.port, row.progress, row.phase,
                                         row.detail, probe.flags(row)].join("|"))
                if (!probe.quiet && probe.domains.length > 0)
                    lines.push("domain " + row.key + "|" + row.domain)
            }
            if (resolved > 0 && resolved === model.count && probe.allResolvedAt === 0)
                probe.allResolvedAt = Date.now()
            probe.dumps++
            console.info("dump " + probe.dumps + " rows " + model.count + " resolved " + resolved
                         + " inserted " + probe.inserted + " changed " + probe.changed
                         + " removed " + probe.removed + " resets " + probe.resets
                         + " layouts " + probe.layouts + " txt " + probe.txtUpdates
                         + " listed_ms " + (probe.allResolvedAt ? probe.allResolvedAt - probe.started : -1))
            for (const line of lines) console.info(line)
            console.info("end")
        }
    }

    Component.onCompleted: {
        const type = args.length > 0 ? args[0] : "_imaging._tcp"
        browser.initBrowser(type, "local.", true)
        for (const d of domains) {
            const b = domainBrowser.createObject(probe)
            b.initBrowser(type, d, true)
            model.addBrowser(b)
        }
    }
}
