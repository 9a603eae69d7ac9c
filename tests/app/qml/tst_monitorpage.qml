import QtQuick
import QtTest
import Corbel
import CorbelTest
import "../../support/shown_texts.js" as Shown

// The monitor page over a test lab: the user's place survives live updates.
Item {
    id: stage
    width: 1000
    height: 600

TestCase {
    id: testCase
    name: "MonitorPage"
    when: windowShown

    Component { id: labComponent; FakeLab { } }
    Component { id: pageComponent; MonitorPage { width: 1000; height: 600 } }

    // A page whose first listing holds `count` machines and is over when
    // this returns: what the lab does next is seen live.
    function makePage(count) {
        const lab = createTemporaryObject(labComponent, testCase)
        const page = createTemporaryObject(pageComponent, stage, { browser: lab.browser })
        page.services.listingQuiet = 50
        for (let i = 0; i < count; ++i) {
            const name = "lab-" + String(i).padStart(3, "0")
            lab.find(name)
            lab.resolve(name, "10.0." + Math.floor(i / 250) + "." + (i % 250 + 1), 548)
            lab.setTxt(name, { progress: (i % 100) + "%", phase: "restoring", detail: "image " + i })
        }
        page.settings.sortRole = "name"
        page.settings.sortDescending = false
        page.settings.showGone = true
        page.settings.showDetails = false
        waitForRendering(page)
        tryCompare(page.services, "listing", false)
        return { lab: lab, page: page }
    }

    function delegateOf(list, key) {
        const items = list.contentItem.children
        for (let i = 0; i < items.length; ++i)
            if (items[i].key === key && items[i].visible)
                return items[i]
        return null
    }

    function test_domainText_data() {
        return [
            { tag: "as typed", text: "lab.example.org", domain: "lab.example.org." },
            { tag: "qualified, upper case, blanks around", text: " Lab.Example.ORG. ", domain: "lab.example.org." },
            { tag: "service-style label", text: "_sub.lab.example.org", domain: "_sub.lab.example.org." },
            { tag: "local, watched always", text: "Local.", domain: "" },
            { tag: "blank inside", text: "lab example.org", domain: "" },
            { tag: "empty label", text: "lab..org", domain: "" },
            { tag: "hyphen ending a label", text: "lab-.org", domain: "" },
            { tag: "label over 63 bytes", text: "x".repeat(64) + ".org", domain: "" }
        ]
    }

    function test_domainText(data) {
        const f = makePage(0)
        compare(f.page.normalDomain(data.text), data.domain)
    }

    function test_refusedDomainSaysWhyAndChangesNothing() {
        const f = makePage(0)
        const kept = f.page.settings.unicastDomains
        verify(f.page.addDomain("not a domain").indexOf("not a unicast DNS domain") >= 0)
        verify(f.page.addDomain("local").indexOf("not a unicast DNS domain") >= 0)
        compare(f.page.domains.count, 0)
        compare(f.page.settings.unicastDomains, kept)
    }

    function test_selectionAndScrollSurviveUpdates() {
        const f = makePage(300)
        const list = f.page.list
        tryCompare(list, "count", 300)
        list.contentY = 120 * 34
        list.forceLayout()
        const before = list.contentY
        mouseClick(list, 100, 10)
        const selected = f.page.selectedKey
        verify(selected !== "")
        const rowBefore = f.page.shown.rowOfKey(selected)

        // Live traffic: fields change, a machine goes, new ones arrive at the end.
        for (let i = 0; i < 300; i += 7)
            f.lab.setTxt("lab-" + String(i).padStart(3, "0"), { progress: "99%", phase: "copying", detail: "more" })
        f.lab.remove("lab-005")
        f.lab.find("zz-new")
        f.lab.resolve("zz-new", "10.9.9.9", 548)
        wait(50)

        compare(f.page.selectedKey, selected)
        compare(list.contentY, before)
        compare(f.page.shown.rowOfKey(selected), rowBefore)
        verify(delegateOf(list, selected).selected)
    }

    function test_selectionFollowsTheMachineWhenItsRowMoves() {
        const f = makePage(20)
        f.page.sortBy("progressValue")
        f.page.selectedKey = "lab-003.local."
        f.lab.setTxt("lab-003", { progress: "100%", phase: "done", detail: "" })
        compare(f.page.shown.rowOfKey("lab-003.local."), 19)
        compare(f.page.selectedKey, "lab-003.local.")
        f.page.list.forceActiveFocus()
        keyClick(Qt.Key_Up)
        compare(f.page.selectedKey, "lab-019.local.")
    }

    function test_headerClickSortsAndReverses() {
        const f = makePage(5)
        const header = findChild(f.page, "header_progressValue")
        verify(header)
        mouseClick(header)
        compare(f.page.shown.sortRoleName, "progressValue")
        compare(f.page.shown.sortDescending, false)
        verify(header.contentItem.text.indexOf("▲") > 0)
        mouseClick(header)
        compare(f.page.shown.sortDescending, true)
        verify(header.contentItem.text.indexOf("▼") > 0)
        compare(f.page.shown.keyAt(0), "lab-004.local.")
    }

    function test_filterFieldFiltersTheRows() {
        const f = makePage(30)
        f.page.focusFilter()
        keySequence("0")
        keySequence("1")
        keySequence("7")
        tryCompare(f.page.list, "count", 1)
        compare(f.page.shown.keyAt(0), "lab-017.local.")
    }

    // Every text from the network is drawn as plain text, escaped: markup
    // is neither rendered nor fetched, and nothing is turned around.
    function test_outsideTextIsShownAsPlainText() {
        const f = makePage(0)
        const machines = [
            { name: '<img src="http://127.0.0.1:9/name.png">', progress: "<b>99</b>",
              phase: '<img src="http://127.0.0.1:9/phase.png">fail',
              detail: '<a href="http://127.0.0.1:9/">click</a><img src="file:///etc/hostname">' },
            { name: "\u202E=rtl", progress: "1%", phase: "restoring", detail: "line one\nline two" },
            { name: "bad\uDCFF\uDCFEutf8", progress: "2%", phase: "copying", detail: "a%2b" }
        ]
        machines.forEach((m, i) => {
            f.lab.find(m.name)
            f.lab.resolve(m.name, "10.0.0." + (i + 1), 548)
            f.lab.setTxt(m.name, { progress: m.progress, phase: m.phase, detail: m.detail })
        })
        f.lab.setTxt("bad\uDCFF\uDCFEutf8", { progress: "2%", phase: "failed", detail: "%2" })
        tryCompare(f.page.list, "count", 3)
        // The phase chips follow within a quarter of a second.
        tryVerify(() => Shown.under(f.page).some(t => t.text === '<img src="http://127.0.0.1:9/phase.png">fail  1'))
        const texts = Shown.under(f.page)
        const expected = [
            '<img src="http://127.0.0.1:9/name.png">', "<b>99</b>", '<img src="http://127.0.0.1:9/phase.png">fail',
            'Failed: <a href="http://127.0.0.1:9/">click</a><img src="file:///etc/hostname">',
            '<img src="http://127.0.0.1:9/phase.png">fail  1',
            "\\xe2\\x80\\xae=rtl", "line one\\nline two", "bad\\xff\\xfeutf8", "10.0.0.3:548",
            "%2"
        ]
        for (const text of expected)
            verify(texts.some(t => t.text === text), "shown: " + text)
        for (const t of texts) {
            if (/[<%\\]/.test(t.text))
                compare(t.format, Text.PlainText, t.text)
            verify(!/[\n\u202E\uFFFD]/.test(t.text), JSON.stringify(t.text))
        }
    }

    // The events listed, once those just added have joined the list.
    function eventsOf(page) {
        wait(0)
        const list = []
        for (let i = 0; i < page.events.count; ++i) {
            const e = page.events.get(i)
            list.push([e.name, e.kind, e.text].join("|"))
        }
        return list
    }

    function test_eventsListWhatHappenedNewestFirst() {
        const f = makePage(4)
        f.lab.setTxt("lab-001", { progress: "40%", phase: "failed", detail: "disk full" })
        f.lab.setTxt("lab-002", { progress: "100%", phase: "done", detail: "" })
        f.lab.remove("lab-003")
        f.lab.find("lab-003")
        // A name's own "%2" is no place for the reason.
        f.lab.find("lab-%2")
        f.lab.setTxt("lab-%2", { progress: "40%", phase: "failed", detail: "disk full" })
        compare(eventsOf(f.page), ["lab-%2|failed|disk full", "lab-003|back|", "lab-003|gone|",
                                   "lab-002|finished|", "lab-001|failed|disk full"])
        // A later finish hides no failure.
        f.lab.setTxt("lab-000", { progress: "100%", phase: "done", detail: "" })
        tryCompare(f.page.events, "count", 6)
        compare(f.page.events.get(5).kind, "failed")
        mouseClick(findChild(f.page.eventList, "clearEvents"))
        compare(f.page.events.count, 0)
    }

    // The pane below the table has its place from the start: nothing that
    // happens moves a row under the pointer.
    function test_eventsNeverMoveTheTable() {
        const f = makePage(5)
        const list = f.page.list
        const top = list.mapToItem(f.page, 0, 0).y
        const height = list.height
        f.lab.setTxt("lab-001", { progress: "40%", phase: "failed", detail: "disk full" })
        f.lab.setTxt("lab-002", { progress: "100%", phase: "done", detail: "" })
        waitForRendering(f.page)
        compare(list.mapToItem(f.page, 0, 0).y, top)
        compare(list.height, height)
    }

    function test_machinesOfTheFirstListingAreNoEvents() {
        const lab = createTemporaryObject(labComponent, testCase)
        const page = createTemporaryObject(pageComponent, stage, { browser: lab.browser })
        page.services.listingQuiet = 200
        for (const [name, phase] of [["a", "done"], ["b", "failed"], ["c", "restoring"]]) {
            lab.find(name)
            lab.resolve(name, "10.0.0.1", 548)
            lab.setTxt(name, { progress: "1%", phase: phase, detail: "" })
        }
        tryCompare(page.services, "listing", false)
        compare(page.events.count, 0)
        lab.setTxt("c", { progress: "100%", phase: "done", detail: "" })
        compare(eventsOf(page), ["c|finished|"])
    }

    function test_eventsExportAsCsv() {
        const f = makePage(2)
        f.lab.setTxt("lab-000", { progress: "40%", phase: "failed", detail: "=cmd|' /C calc'!A0, \"x\"" })
        f.lab.setTxt("lab-001", { progress: "100%", phase: "done", detail: "" })
        tryCompare(f.page.events, "count", 2)
        const path = f.lab.tempFolder() + "/events.csv"
        verify(f.page.events.exportCsv("file://" + path), f.page.events.lastError)
        const lines = f.lab.readFile(path).split("\r\n")
        compare(lines[0], "time,machine,event,detail")
        compare(lines.length, 4)
        verify(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d,lab-001,finished,$/.test(lines[1]), lines[1])
        verify(lines[2].endsWith(",lab-000,failed,\"'=cmd|' /C calc'!A0, \"\"x\"\"\""), lines[2])
    }

    function test_lastChangedTellsOnlyWhatWasSeen() {
        const f = makePage(2)
        const started = Qt.formatTime(f.page.services.get(0).firstSeen, "HH:mm")
        const changed = key => {
            const row = f.page.shown.get(f.page.shown.rowOfKey(key))
            return f.page.changedText(row.lastChanged, row.firstSeen, row.seenAtStart)
        }
        compare(changed("lab-000.local."), "before " + started)
        verify(Shown.under(f.page.list).some(t => t.text === "before " + started))
        f.lab.setTxt("lab-001", { progress: "2%", phase: "restoring", detail: "image 1" })
        compare(changed("lab-001.local."), "just now")
        // Gone and back, unchanged: still only "before".
        f.lab.remove("lab-000")
        f.lab.find("lab-000")
        f.lab.resolve("lab-000", "10.0.0.1", 548)
        f.lab.setTxt("lab-000", { progress: "0%", phase: "restoring", detail: "image 0" })
        compare(changed("lab-000.local."), "before " + started)
    }

    function test_detailPaneShowsTheWholeMachine() {
        const f = makePage(3)
        const reason = "disk0: write error at block 81920 of 1048576 (medium error, sense 03/11/00)"
        f.lab.setTxt("lab-001", { progress: "40%", phase: "restoring", detail: "image 1" })
        f.lab.setTxt("lab-001", { progress: "40%", phase: "failed", detail: reason, "<b>x</b>": "y\nz" })
        f.page.selectedKey = "lab-001.local."
        f.page.list.forceActiveFocus()
        keyClick(Qt.Key_Return)
        verify(f.page.detailPane.visible)
        tryVerify(() => Shown.under(f.page.detailPane).some(t => t.text === reason))
        const texts = Shown.under(f.page.detailPane).map(t => t.text)
        for (const text of ["lab-001", "Failed: " + reason, "10.0.0.2:548", "local.", "<b>x</b>", "y\\nz",
                            "detail", reason, "phase", "failed", "progress", "40%"])
            verify(texts.indexOf(text) >= 0, "shown: " + text + " in " + JSON.stringify(texts))
        // The phases seen: the first since before the console saw it.
        const phases = f.page.selectedDetails.phases
        compare(phases.map(p => p.phase), ["restoring", "failed"])
        verify(phases[0].seenAtStart)
        verify(!phases[1].seenAtStart)
        verify(texts.some(t => t.startsWith("before ") && t.indexOf("≥") > 0), JSON.stringify(texts))
        for (const t of Shown.under(f.page.detailPane))
            if (/[<\\]/.test(t.text))
                compare(t.format, Text.PlainText, t.text)
        // Gone: when.
        f.lab.remove("lab-001")
        tryVerify(() => Shown.under(f.page.detailPane).some(t => t.text === "Gone"))
    }

    function test_aCutCellShowsItsTextInATooltip() {
        const f = makePage(2)
        const reason = "disk0: write error at block 81920 of 1048576 (medium error, sense 03/11/00) " + "x".repeat(80)
        f.lab.setTxt("lab-001", { progress: "40%", phase: "failed", detail: reason })
        waitForRendering(f.page)
        const row = delegateOf(f.page.list, "lab-001.local.")
        verify(row)
        // The detail column's cell: from its left edge, a little in.
        const x = 4 + f.page.columnWidth(0) + f.page.columnWidth(1) + f.page.columnWidth(2)
                + f.page.columnWidth(3) + f.page.columnWidth(4) + 40
        mouseMove(row, x, row.height / 2)
        tryCompare(f.page.cellTip, "visible", true)
        compare(f.page.cellTip.text, "Failed: " + reason)
        compare(f.page.cellTip.contentItem.textFormat, Text.PlainText)
        // A cell that is not cut has none.
        mouseMove(row, 20, row.height / 2)
        tryCompare(f.page.cellTip, "visible", false)
    }

    function test_machineCountSaysHowManyTheFilterShows() {
        const f = makePage(19)
        const count = findChild(f.page, "machineCount")
        compare(count.text, "19 machines")
        f.page.filterField.text = "lab-01"
        tryCompare(f.page.list, "count", 9)
        compare(count.text, "9 of 19 machines")
    }
    // A browser that knows it misses machines says so beside the tools and
    // in the Domains pop-up, and stops saying so once it sees them all.
    function test_machinesMissingFromLocalAreMarked_data() {
        const cache = "the daemon's cache is full (cache-entries-max): machines may be missing"
        const refused = "the daemon refused browsers (objects-per-client-max): machines may be missing"
        return [
            { tag: "unresolved", failed: 12, refused: false, full: false,
              reasons: ["12 machines listed but not resolved"] },
            { tag: "one unresolved", failed: 1, refused: false, full: false,
              reasons: ["1 machine listed but not resolved"] },
            { tag: "cache full", failed: 0, refused: false, full: true, reasons: [cache] },
            { tag: "objects refused", failed: 0, refused: true, full: false, reasons: [refused] },
            { tag: "all at once", failed: 3, refused: true, full: true,
              reasons: ["3 machines listed but not resolved", cache, refused] }
        ]
    }

    function test_machinesMissingFromLocalAreMarked(data) {
        const f = makePage(2)
        const mark = findChild(f.page, "domainTrouble")
        const listed = findChild(f.page.domainsPopup.contentItem, "shortfall_local.")
        verify(mark && listed)
        compare(mark.text, "")
        for (let i = 0; i < data.failed; ++i) {
            f.lab.find("unresolved-" + i)
            f.lab.fail("unresolved-" + i)
        }
        f.lab.shortfall(data.refused, data.full)
        compare(mark.text, "local.: " + data.reasons.join("; "))
        verify(mark.visible)
        compare(listed.text, data.reasons.join("\n"))
        // Whole in the tooltip, one reason a line.
        compare(findChild(f.page, "domainTrouble").parent.details,
                data.reasons.map(r => "local.: " + r).join("\n"))
        // The table does not move for the mark.
        compare(mark.parent.implicitHeight, 0)
        f.lab.shortfall(false, false)
        for (let i = 0; i < data.failed; ++i)
            f.lab.resolve("unresolved-" + i, "10.0.9." + (i + 1), 548)
        compare(mark.text, "")
        verify(!mark.visible)
        compare(listed.text, "")
    }
}
}
