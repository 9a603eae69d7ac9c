import QtQuick
import QtTest
import Corbel
import CorbelTest

// The services model and its sorted, filtered view over a test lab.
TestCase {
    id: testCase
    name: "ServiceModel"

    Component {
        id: labComponent
        Item {
            id: fixture
            property alias lab: lab
            property alias model: model
            property alias shown: shown
            property var changes: []
            property var events: []
            property int resets: 0
            property int inserts: 0
            FakeLab { id: lab }
            ServiceModel {
                id: model
                browser: lab.browser
                listingQuiet: 50
                onMachineEvent: (kind, key, name, text) => fixture.events.push([name, kind, text].join("|"))
                onDataChanged: (from, to, roles) => fixture.changes.push({ from: from.row, to: to.row, roles: roles })
                onModelReset: fixture.resets++
                onLayoutChanged: fixture.resets++
                onRowsInserted: fixture.inserts++
            }
            ServiceFilterModel { id: shown; source: model }
            Component.onCompleted: lab.browser.initBrowser("_imaging._tcp", "local.", true)
        }
    }

    // A lab whose first listing holds `machines` and is over when this
    // returns: what the test does next is seen live.
    function makeLab(machines) {
        const fixture = createTemporaryObject(labComponent, testCase)
        addMachines(fixture, machines)
        tryCompare(fixture.model, "listing", false)
        return fixture
    }

    function addMachines(fixture, machines) {
        for (const m of machines) {
            fixture.lab.find(m.name)
            fixture.lab.resolve(m.name, m.ip, 548)
            if (m.txt)
                fixture.lab.setTxt(m.name, m.txt)
        }
    }

    function namesShown(shown) {
        const names = []
        for (let i = 0; i < shown.count; ++i)
            names.push(shown.get(i).name)
        return names
    }

    readonly property var machines: [
        { name: "lab-02", ip: "10.0.0.12", txt: { progress: "57%", phase: "restoring", detail: "lab image 12.dmg" } },
        { name: "Lab-10", ip: "10.0.0.9", txt: { progress: "9", phase: "copying", detail: "packages" } },
        { name: "lab-01", ip: "10.0.0.100", txt: { progress: "waiting", phase: "booting", detail: "netboot" } }
    ]

    function test_rowsAppearWithTheirFields() {
        const f = makeLab(machines)
        compare(f.model.count, 3)
        const row = f.model.get(f.model.rowOfKey("lab-02.local."))
        compare(row.name, "lab-02")
        compare(row.address, "10.0.0.12")
        compare(row.port, 548)
        compare(row.resolved, true)
        compare(row.progress, "57%")
        compare(row.progressValue, 57)
        compare(row.phase, "restoring")
        compare(row.detail, "lab image 12.dmg")
        compare(f.model.get(f.model.rowOfKey("lab-01.local.")).progressValue, -1)
        compare(f.model.get(f.model.rowOfKey("Lab-10.local.")).progressValue, 9)
        tryCompare(f.model, "phaseCounts", { restoring: 1, copying: 1, booting: 1 })
    }

    function test_progressValues_data() {
        return [
            { tag: "percent", text: "57%", value: 57 },
            { tag: "bare number", text: "100", value: 100 },
            { tag: "fraction", text: "12.5 %", value: 12.5 },
            { tag: "over a hundred", text: "250%", value: -1 },
            { tag: "words", text: "about 5%", value: -1 },
            { tag: "empty", text: "", value: -1 }
        ]
    }

    function test_progressValues(data) {
        const f = makeLab([{ name: "m", ip: "10.0.0.1", txt: { progress: data.text } }])
        compare(f.model.get(0).progressValue, data.value)
    }

    function test_aTxtChangeIsOneRowChangedNeverAReset() {
        const f = makeLab(machines)
        const at = f.model.rowOfKey("Lab-10.local.")
        f.changes = []
        f.resets = 0
        f.lab.setTxt("Lab-10", { progress: "60%", phase: "copying", detail: "packages" })
        compare(f.changes.length, 1)
        compare(f.changes[0].from, at)
        compare(f.changes[0].to, at)
        verify(f.changes[0].roles.indexOf(ServiceModel.ProgressRole) >= 0)
        verify(f.changes[0].roles.indexOf(ServiceModel.PhaseRole) < 0)
        compare(f.resets, 0)
        compare(f.model.get(at).progressValue, 60)
    }

    function test_sortingByColumnAndReverse_data() {
        return [
            { tag: "name", role: "name", names: ["lab-01", "lab-02", "Lab-10"] },
            { tag: "progress", role: "progressValue", names: ["lab-01", "Lab-10", "lab-02"] },
            { tag: "phase", role: "phase", names: ["lab-01", "Lab-10", "lab-02"] },
            { tag: "address", role: "address", names: ["Lab-10", "lab-02", "lab-01"] }
        ]
    }

    function test_sortingByColumnAndReverse(data) {
        const f = makeLab(machines)
        f.shown.sortRoleName = data.role
        compare(namesShown(f.shown), data.names)
        f.shown.sortDescending = true
        compare(namesShown(f.shown), data.names.slice().reverse())
    }

    function test_aTxtChangeResortsItsRow() {
        const f = makeLab(machines)
        f.shown.sortRoleName = "progressValue"
        f.lab.setTxt("lab-01", { progress: "99%", phase: "restoring", detail: "" })
        compare(namesShown(f.shown), ["Lab-10", "lab-02", "lab-01"])
    }

    function test_filtering_data() {
        return [
            { tag: "name", text: "LAB-0", names: ["lab-01", "lab-02"] },
            { tag: "address", text: "10.0.0.9", names: ["Lab-10"] },
            { tag: "phase", text: "Restor", names: ["lab-02"] },
            { tag: "detail", text: "netboot", names: ["lab-01"] },
            { tag: "nothing", text: "zzz", names: [] }
        ]
    }

    function test_filtering(data) {
        const f = makeLab(machines)
        f.shown.filterText = data.text
        compare(namesShown(f.shown), data.names)
        f.shown.filterText = ""
        compare(f.shown.count, 3)
    }

    function test_aFilteredRowFollowsItsChanges() {
        const f = makeLab(machines)
        f.shown.filterText = "copying"
        compare(namesShown(f.shown), ["Lab-10"])
        f.lab.setTxt("lab-01", { progress: "1%", phase: "copying", detail: "" })
        compare(namesShown(f.shown), ["lab-01", "Lab-10"])
    }

    function test_goneRowsStayUntilClearedOrBack() {
        const f = makeLab(machines)
        f.lab.remove("lab-02")
        f.lab.fail("lab-01")
        compare(f.model.count, 3)
        compare(f.model.goneCount, 2)
        compare(f.model.get(f.model.rowOfKey("lab-02.local.")).gone, true)
        tryCompare(f.model, "phaseCounts", { copying: 1 })
        f.shown.showGone = false
        compare(namesShown(f.shown), ["Lab-10"])
        f.shown.showGone = true

        // A machine that comes back is listed again as it is.
        f.lab.find("lab-01")
        f.lab.resolve("lab-01", "10.0.0.101", 548)
        compare(f.model.get(f.model.rowOfKey("lab-01.local.")).gone, false)
        compare(f.model.get(f.model.rowOfKey("lab-01.local.")).address, "10.0.0.101")
        compare(f.model.goneCount, 1)

        f.model.clearGone()
        compare(f.model.count, 2)
        compare(f.model.goneCount, 0)
        compare(f.model.rowOfKey("lab-02.local."), -1)
        compare(f.model.get(f.model.rowOfKey("Lab-10.local.")).name, "Lab-10")
        compare(f.model.get(f.model.rowOfKey("lab-01.local.")).name, "lab-01")
        compare(f.resets, 0)
    }

    function test_clearGoneKeepsTheOtherRowsFindable() {
        const names = []
        for (let i = 0; i < 12; ++i)
            names.push({ name: "m" + i, ip: "10.0.1." + i })
        const f = makeLab(names)
        for (const gone of [0, 1, 4, 7, 8, 11])
            f.lab.remove("m" + gone)
        f.model.clearGone()
        compare(f.model.count, 6)
        for (const kept of [2, 3, 5, 6, 9, 10])
            compare(f.model.get(f.model.rowOfKey("m" + kept + ".local.")).name, "m" + kept)
    }

    function test_rowsStallWhenTheirFieldsStopChanging() {
        const f = makeLab(machines)
        f.lab.setTxt("lab-02", { progress: "100%", phase: "done", detail: "" })
        f.model.stalledAfter = 0.5
        const stalled = () => [0, 1, 2].filter(r => f.model.get(r).stalled).map(r => f.model.get(r).name).sort()
        tryVerify(() => stalled().length === 2, 5000)
        compare(stalled(), ["Lab-10", "lab-01"])  // a finished machine is not stalled
        f.model.stalledAfter = 600
        f.lab.setTxt("Lab-10", { progress: "61%", phase: "copying", detail: "packages" })
        compare(f.model.get(f.model.rowOfKey("Lab-10.local.")).stalled, false)
    }

    SignalSpy { id: finishedSpy; signalName: "machineFinished" }
    SignalSpy { id: failedSpy; signalName: "machineFailed" }

    function test_finishedAndFailedMachines() {
        const f = makeLab(machines)
        finishedSpy.clear()
        failedSpy.clear()
        finishedSpy.target = f.model
        failedSpy.target = f.model
        f.lab.setTxt("lab-02", { progress: "100%", phase: "Done", detail: "" })
        f.lab.setTxt("Lab-10", { progress: "40%", phase: "ERROR", detail: "disk full" })
        f.lab.setTxt("lab-01", { progress: "1%", phase: "incomplete", detail: "" })
        compare(finishedSpy.count, 1)
        compare(Array.from(finishedSpy.signalArguments[0]), ["lab-02.local.", "lab-02"])
        compare(failedSpy.count, 1)
        compare(Array.from(failedSpy.signalArguments[0]), ["Lab-10.local.", "Lab-10", "disk full"])
        compare(f.model.get(f.model.rowOfKey("Lab-10.local.")).failed, true)
        compare(f.model.get(f.model.rowOfKey("lab-01.local.")).finished, false)
        // Only a new match is announced.
        f.lab.setTxt("Lab-10", { progress: "41%", phase: "error", detail: "disk full" })
        compare(failedSpy.count, 1)
    }

    function test_csvExportOfTheShownRows() {
        const f = makeLab(machines)
        f.lab.setTxt("lab-02", { progress: "57%", phase: "restoring", detail: "=cmd|' /C calc'!A0, \"x\"" })
        f.shown.filterText = "lab-0"
        const path = f.lab.tempFolder() + "/out/lab.csv"
        verify(f.shown.exportCsv("file://" + path), f.shown.lastError)
        const lines = f.lab.readFile(path).split("\r\n")
        compare(lines[0], "name,domain,address,port,progress,phase,detail,last changed,gone,stalled,failed,finished")
        compare(lines.length, 4)  // header, two rows, and the end of the last line
        verify(lines[1].startsWith("lab-01,local.,10.0.0.100,548,waiting,booting,netboot,"))
        verify(lines[2].startsWith("lab-02,local.,10.0.0.12,548,57%,restoring,\"'=cmd|' /C calc'!A0, \"\"x\"\"\","), lines[2])
        compare(lines[3], "")
    }

    function test_outsideTextIsShownEscaped_data() {
        return [
            { tag: "markup stays text", sent: '<img src="http://127.0.0.1:9/x.png">', shown: '<img src="http://127.0.0.1:9/x.png">' },
            { tag: "line feed", sent: "line one\nline two", shown: "line one\\nline two" },
            { tag: "direction override", sent: "\u202E=rtl", shown: "\\xe2\\x80\\xae=rtl" },
            { tag: "control", sent: "bell\u0007", shown: "bell\\x07" },
            // TXT values reach the model as UTF-8, a bad byte as U+FFFD.
            { tag: "not UTF-8", sent: "bad\uDCFF", shown: "bad\\xff", value: "bad\uFFFD" }
        ]
    }

    function test_outsideTextIsShownEscaped(data) {
        const txt = { progress: data.sent, phase: data.sent, detail: data.sent }
        const key = t => "k" + t.split("=").join("")  // a TXT key holds no "="
        txt[key(data.sent)] = data.sent
        const f = makeLab([{ name: data.sent, ip: "10.0.0.1", txt: txt }])
        const row = f.model.get(0)
        const value = data.value ?? data.shown
        compare([row.name, row.progress, row.phase, row.detail, row.txt[key(data.shown)]],
                [data.shown, value, value, value, value])
        compare(row.key, data.sent + ".local.")
        const expected = {}
        expected[value] = 1
        tryCompare(f.model, "phaseCounts", expected)
    }

    // "\uDCFF" is the byte 0xFF to FakeLab: names that are not UTF-8.
    function test_namesThatAreNotUtf8KeepTheirMachine() {
        const f = makeLab([
            { name: "bad\uDCFF\uDCFEutf8", ip: "10.0.0.1", txt: { phase: "restoring" } },
            { name: "bad\uDCFE\uDCFFutf8", ip: "10.0.0.2", txt: { phase: "copying" } }
        ])
        compare(f.model.count, 2)
        const rows = [["bad\uDCFF\uDCFEutf8.local.", "bad\\xff\\xfeutf8", "10.0.0.1", "restoring"],
                      ["bad\uDCFE\uDCFFutf8.local.", "bad\\xfe\\xffutf8", "10.0.0.2", "copying"]]
        for (const [key, name, address, phase] of rows) {
            const row = f.model.get(f.model.rowOfKey(key))
            compare([row.key, row.name, row.address, row.resolved, row.phase], [key, name, address, true, phase])
            compare(f.shown.keyAt(f.shown.rowOfKey(key)), key)
        }
        const path = f.lab.tempFolder() + "/lab.csv"
        verify(f.shown.exportCsv(path), f.shown.lastError)
        const lines = f.lab.readFile(path).split("\r\n")
        compare(lines.length, 4)
        verify(lines[1].startsWith("bad\\xfe\\xffutf8,local.,10.0.0.2,548,,copying,"), lines[1])
        verify(lines[2].startsWith("bad\\xff\\xfeutf8,local.,10.0.0.1,548,,restoring,"), lines[2])
        f.lab.remove("bad\uDCFF\uDCFEutf8")
        compare(f.model.get(f.model.rowOfKey(rows[0][0])).gone, true)
        compare(f.model.get(f.model.rowOfKey(rows[1][0])).gone, false)
    }

    Component {
        id: twoDomainsComponent
        Item {
            property alias local: local
            property alias zone: zone
            property alias model: model
            property alias shown: shown
            FakeLab { id: local }
            FakeLab { id: zone }
            ServiceModel { id: model; browser: local.browser }
            ServiceFilterModel { id: shown; source: model }
            Component.onCompleted: {
                local.browser.initBrowser("_imaging._tcp", "local.", true)
                zone.browser.initBrowser("_imaging._tcp", "lab.example.org.", true)
            }
        }
    }

    function test_domainsSideBySideAndRemovedWithTheirBrowser() {
        const f = createTemporaryObject(twoDomainsComponent, testCase)
        f.local.find("lab-01")
        f.local.resolve("lab-01", "10.0.0.1", 548)
        f.zone.find("lab-01")
        f.zone.resolve("lab-01", "10.1.0.1", 548)
        f.model.addBrowser(f.zone.browser)  // after its services came: they are taken over
        f.zone.find("lab-02")               // found, not yet resolved: its domain is known
        compare(f.model.count, 3)
        const here = f.model.get(f.model.rowOfKey("lab-01.local."))
        const there = f.model.get(f.model.rowOfKey("lab-01.lab.example.org."))
        compare([here.domain, here.address], ["local.", "10.0.0.1"])
        compare([there.domain, there.address], ["lab.example.org.", "10.1.0.1"])
        compare(f.model.get(f.model.rowOfKey("lab-02.lab.example.org.")).domain, "lab.example.org.")
        f.shown.filterText = "example"
        compare(namesShown(f.shown).sort(), ["lab-01", "lab-02"])
        f.shown.filterText = ""
        f.zone.remove("lab-02")
        compare(f.model.goneCount, 1)
        f.model.removeBrowser(f.zone.browser)
        compare(f.model.count, 1)
        compare(f.model.goneCount, 0)
        compare(f.model.rowOfKey("lab-01.local."), 0)
        f.zone.setTxt("lab-01", { phase: "after" })  // no longer followed
        compare(f.model.count, 1)
    }

    function test_csvExportFailureSaysWhy() {
        const f = makeLab(machines)
        const blocker = f.lab.tempFolder() + "/file"
        verify(f.lab.append(blocker, "x"))
        verify(!f.shown.exportCsv(blocker + "/lab.csv"))
        verify(f.shown.lastError.indexOf(blocker) >= 0, f.shown.lastError)
    }

    function test_phasesAreCountedWithoutRegardToCase() {
        const f = makeLab([
            { name: "a", ip: "10.0.0.1", txt: { progress: "1%", phase: "Failed", detail: "" } },
            { name: "b", ip: "10.0.0.2", txt: { progress: "1%", phase: "failed", detail: "" } },
            { name: "c", ip: "10.0.0.3", txt: { progress: "1%", phase: "Restoring", detail: "" } }
        ])
        tryCompare(f.model, "phaseCounts", { failed: 2, restoring: 1 })
        f.lab.setTxt("a", { progress: "1%", phase: "RESTORING", detail: "" })
        tryCompare(f.model, "phaseCounts", { failed: 1, restoring: 2 })
    }

    function test_filterSearchesEveryShownColumn_data() {
        return [
            { tag: "the detail as shown of a failure", text: "failed: disk", names: ["Lab-10"] },
            { tag: "progress", text: "57%", names: ["lab-02"] },
            { tag: "address with port", text: "10.0.0.9:548", names: ["Lab-10"] },
            { tag: "a machine without status keys", text: "no status keys", names: ["other"] },
            { tag: "the gone badge", text: "gone", names: ["lab-01"] }
        ]
    }

    function test_filterSearchesEveryShownColumn(data) {
        const f = makeLab(machines.concat([{ name: "other", ip: "10.0.0.50", txt: { state: "running" } }]))
        f.lab.setTxt("Lab-10", { progress: "40%", phase: "ERROR", detail: "disk full" })
        f.lab.remove("lab-01")
        f.shown.filterText = data.text
        compare(namesShown(f.shown), data.names)
    }

    // Another publisher's keys, or a mistyped key list: the row says so and
    // its keys are there to read.
    function test_aMachineWithoutStatusKeys() {
        const f = makeLab([{ name: "other", ip: "10.0.0.50", txt: { state: "running", step: "restoring" } }])
        const row = () => f.model.get(0)
        compare(row().hasStatusKeys, false)
        compare(row().shownDetail, "no status keys: see details")
        compare(f.model.details("other.local.").txt, [{ key: "state", value: "running" }, { key: "step", value: "restoring" }])
        tryCompare(f.model, "phaseCounts", {})
        f.lab.setTxt("other", { state: "running", phase: "restoring" })
        compare(row().hasStatusKeys, true)
        compare(row().shownDetail, "")
        // Before any TXT record a machine is not said to lack keys.
        f.lab.find("new")
        compare(f.model.get(f.model.rowOfKey("new.local.")).hasStatusKeys, true)
    }

    function test_timesAreWhatThisConsoleSaw() {
        const f = makeLab(machines)
        const at = key => f.model.get(f.model.rowOfKey(key))
        const first = at("lab-02.local.")
        verify(first.seenAtStart)
        verify(isNaN(first.lastChanged.getTime()), "no change seen yet")
        verify(!isNaN(first.firstSeen.getTime()))
        f.lab.setTxt("Lab-10", { progress: "60%", phase: "copying", detail: "packages" })
        verify(!isNaN(at("Lab-10.local.").lastChanged.getTime()))
        const changed = at("Lab-10.local.").lastChanged.getTime()
        wait(20)
        // Gone and back unchanged: the times stay.
        f.lab.remove("Lab-10")
        f.lab.find("Lab-10")
        f.lab.setTxt("Lab-10", { progress: "60%", phase: "copying", detail: "packages" })
        compare(at("Lab-10.local.").lastChanged.getTime(), changed)
        f.lab.remove("lab-02")
        f.lab.find("lab-02")
        verify(isNaN(at("lab-02.local.").lastChanged.getTime()))
        // A machine that comes after the first listing is seen coming.
        f.lab.find("late")
        verify(!at("late.local.").seenAtStart)
        compare(at("late.local.").lastChanged.getTime(), at("late.local.").firstSeen.getTime())
        compare(f.events, ["Lab-10|gone|", "Lab-10|back|", "lab-02|gone|", "lab-02|back|"])
    }

    function test_stalledCountsFromTheFirstSightAndSaysSo() {
        const f = makeLab(machines)
        f.lab.setTxt("Lab-10", { progress: "60%", phase: "copying", detail: "packages" })
        f.model.stalledAfter = 0.3
        tryVerify(() => f.events.length === 3, 5000)
        const firstSeen = Qt.formatTime(f.model.get(0).firstSeen, "HH:mm")
        const changed = Qt.formatTime(f.model.get(f.model.rowOfKey("Lab-10.local.")).lastChanged, "HH:mm")
        compare(f.events.slice().sort(), ["Lab-10|stalled|no change since " + changed,
                                          "lab-01|stalled|no change seen since first seen at " + firstSeen,
                                          "lab-02|stalled|no change seen since first seen at " + firstSeen])
        verify(!isNaN(f.model.details("lab-01.local.").stalledAt.getTime()))
    }

    function test_theFirstListingIsNoNews() {
        const f = createTemporaryObject(labComponent, testCase)
        finishedSpy.clear()
        failedSpy.clear()
        finishedSpy.target = f.model
        failedSpy.target = f.model
        addMachines(f, [
            { name: "a", ip: "10.0.0.1", txt: { progress: "100%", phase: "done", detail: "" } },
            { name: "b", ip: "10.0.0.2", txt: { progress: "5%", phase: "failed", detail: "disk" } }
        ])
        verify(f.model.listing)
        tryCompare(f.model, "listing", false)
        compare(finishedSpy.count, 0)
        compare(failedSpy.count, 0)
        compare(f.events, [])
        addMachines(f, [{ name: "c", ip: "10.0.0.3", txt: { progress: "100%", phase: "done", detail: "" } }])
        compare(finishedSpy.count, 1)
        compare(f.events, ["c|finished|"])
    }
}
