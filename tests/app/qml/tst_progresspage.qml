import QtQuick
import QtTest
import Corbel
import CorbelTest
import "../../support/shown_texts.js" as Shown

// The progress view follows a status file as it grows (needs the real cbStatus).
Item {
    id: stage
    width: 900
    height: 500

    FakeLab { id: lab }
    Component { id: pageComponent; ProgressPage { width: 900; height: 500 } }
    // The page in a window of its own, placed on the screen by the test.
    Component {
        id: windowComponent
        Window {
            property alias page: windowPage
            width: 600
            height: 400
            ProgressPage { id: windowPage; anchors.fill: parent }
        }
    }

    TestCase {
        name: "ProgressPage"
        when: windowShown

        function test_followsTheLastCompleteLine() {
            const path = lab.tempFolder() + "/status.log"
            verify(lab.append(path, "10%,copying,disk\n"))
            const page = createTemporaryObject(pageComponent, stage)
            page.pathField.text = path
            tryCompare(page, "fields", ["10%", "copying", "disk"], 5000)
            compare(page.percent, 10)
            verify(lab.append(path, "57%,restoring,lab image 12.dmg\n60%,resto"))
            tryCompare(page, "fields", ["57%", "restoring", "lab image 12.dmg"], 5000)
            compare(page.percent, 57)
            verify(lab.append(path, "ring,x\nwaiting,booting,netboot\n"))
            tryCompare(page, "fields", ["waiting", "booting", "netboot"], 5000)
            compare(page.percent, -1)
        }

        function shows(page, text) {
            return Shown.under(page).some(t => t.text === text)
        }

        // No status: the page says whether the file is missing, unreadable
        // or without a status line, and why.
        function test_saysWhyThereIsNoStatus_data() {
            return [
                { tag: "missing", name: "/nothing.log", word: "missing",
                  line: "%1 is missing: No such file or directory" },
                { tag: "a folder", name: "/folder.log", word: "unreadable",
                  line: "%1 is unreadable: Is a directory" },
                { tag: "under a file", name: "/status.log/x", word: "missing",
                  line: "%1 is missing: Not a directory" },
                { tag: "two fields", name: "/two.log", word: "no status yet",
                  line: "No status line: its last complete line has 2 fields, not 3" },
            ]
        }
        function test_saysWhyThereIsNoStatus(data) {
            const folder = lab.tempFolder()
            verify(lab.stage(folder, { "folder.log": "dir" }))
            verify(lab.append(folder + "/status.log", "10%,copying,disk\n"))
            verify(lab.append(folder + "/two.log", "10%,copying\n"))
            const page = createTemporaryObject(pageComponent, stage)
            const path = folder + data.name
            page.pathField.text = path
            tryVerify(() => shows(page, data.word), 5000, data.word)
            const line = data.line.arg(path)
            tryVerify(() => shows(page, line), 5000, line)
            // The file appears: its status replaces the reason.
            verify(lab.append(folder + "/nothing.log", "20%,restoring,lab.dmg\n"))
            page.pathField.text = folder + "/nothing.log"
            tryCompare(page, "fields", ["20%", "restoring", "lab.dmg"], 5000)
            verify(shows(page, "20%"))
            verify(!shows(page, line))
        }

        // With no path typed, the default file is read, as corbel-helper does.
        function test_readsTheDefaultFileWithoutATypedPath() {
            const page = createTemporaryObject(pageComponent, stage)
            page.pathField.text = ""
            compare(page.reader.filePath, "/var/log/imaging.log")
            compare(page.pathField.placeholderText, "/var/log/imaging.log")
            tryVerify(() => page.reader.state !== StatusReader.NotRead, 5000)
            verify(shows(page, page.reader.hasStatus ? App.printable(page.reader.fields[1])
                              : page.reader.state === StatusReader.Missing ? "missing"
                              : page.reader.state === StatusReader.Unreadable ? "unreadable" : "no status yet"))
        }

        // "Details" grows the window by what the screen's available area
        // still holds below it, and gives back what it took.
        function test_detailsNeverGrowThePastTheScreen_data() {
            return [
                { tag: "room for all", room: 300, least: 150, most: 150 },
                { tag: "room for some", room: 50, least: 40, most: 50 },
                { tag: "no room", room: 0, least: 0, most: 0 },
                { tag: "already past the edge", room: -30, least: 0, most: 0 },
            ]
        }
        function test_detailsNeverGrowThePastTheScreen(data) {
            const window = createTemporaryObject(windowComponent, stage)
            const bottom = window.page.Screen.desktopAvailableHeight
            verify(bottom > 400 + 50, "screen " + bottom)
            window.x = 0
            window.y = bottom - 400 - data.room
            window.show()
            tryCompare(window, "visible", true)
            window.page.detailsButton.toggle()
            window.page.detailsButton.toggled()
            // The window's frame, if it has one, stays on the screen too.
            tryVerify(() => window.height >= 400 + data.least, 3000, "grew " + (window.height - 400))
            wait(300)
            verify(window.height >= 400 + data.least && window.height <= 400 + data.most, "grew " + (window.height - 400))
            verify(data.room < 0 || window.y + window.height <= bottom, (window.y + window.height) + " > " + bottom)
            window.page.detailsButton.toggle()
            window.page.detailsButton.toggled()
            tryCompare(window, "height", 400, 3000)
        }

        // The status file's text, and its path, shown as plain text, escaped.
        function test_outsideTextIsShownAsPlainText() {
            const path = lab.tempFolder() + "/<i>status.log"
            verify(lab.append(path, '<img src="http://127.0.0.1:9/p.png">,\u202Erestoring,<b>x</b>\u0007\n'))
            const page = createTemporaryObject(pageComponent, stage)
            page.pathField.text = path
            page.detailsButton.toggle()
            tryVerify(() => page.fields.length === 3, 5000)
            waitForRendering(page)
            const texts = Shown.under(page)
            for (const text of ['<img src="http://127.0.0.1:9/p.png">', "\\xe2\\x80\\xaerestoring",
                                "<b>x</b>\\x07", path])
                verify(texts.some(t => t.text === text), "shown: " + text)
            for (const t of texts) {
                if (/[<\\]/.test(t.text))
                    compare(t.format, Text.PlainText, t.text)
                verify(!/[\u0007\u202E]/.test(t.text), JSON.stringify(t.text))
            }
        }
    }
}
