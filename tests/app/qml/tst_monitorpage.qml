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

    function makePage(count) {
        const lab = createTemporaryObject(labComponent, testCase)
        const page = createTemporaryObject(pageComponent, stage, { browser: lab.browser })
        for (let i = 0; i < count; ++i) {
            const name = "lab-" + String(i).padStart(3, "0")
            lab.find(name)
            lab.resolve(name, "10.0." + Math.floor(i / 250) + "." + (i % 250 + 1), 548)
            lab.setTxt(name, { progress: (i % 100) + "%", phase: "restoring", detail: "image " + i })
        }
        page.settings.sortRole = "name"
        page.settings.sortDescending = false
        page.settings.showGone = true
        waitForRendering(page)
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
        waitForRendering(f.page)
        const texts = Shown.under(f.page)
        const expected = [
            '<img src="http://127.0.0.1:9/name.png">', "<b>99</b>", '<img src="http://127.0.0.1:9/phase.png">fail',
            'Failed: <a href="http://127.0.0.1:9/">click</a><img src="file:///etc/hostname">',
            '<img src="http://127.0.0.1:9/phase.png">fail  1',
            "\\xe2\\x80\\xae=rtl", "line one\\nline two", "bad\\xff\\xfeutf8", "10.0.0.3:548",
            "bad\\xff\\xfeutf8 failed: %2"
        ]
        for (const text of expected)
            verify(texts.some(t => t.text === text), "shown: " + text)
        for (const t of texts) {
            if (/[<%\\]/.test(t.text))
                compare(t.format, Text.PlainText, t.text)
            verify(!/[\n\u202E\uFFFD]/.test(t.text), JSON.stringify(t.text))
        }
    }

    function test_failedMachineShowsABanner() {
        const f = makePage(3)
        f.lab.setTxt("lab-001", { progress: "40%", phase: "failed", detail: "disk full" })
        compare(f.page.bannerText, "lab-001 failed: disk full")
        verify(f.page.bannerIsFailure)
        f.lab.setTxt("lab-002", { progress: "100%", phase: "done", detail: "" })
        compare(f.page.bannerText, "lab-002 finished")
        // A name's own "%2" is no place for the reason.
        f.lab.find("lab-%2")
        f.lab.setTxt("lab-%2", { progress: "40%", phase: "failed", detail: "disk full" })
        compare(f.page.bannerText, "lab-%2 failed: disk full")
    }
}
}
