import QtQuick
import QtTest
import CorbelHelper
import CorbelHelperTest
import "../../support/shown_texts.js" as Shown

// The status window's two parts: this machine's status from a status file
// that grows, and what the last update check found, feed text shown as it is.
Item {
    id: stage
    width: 600
    height: 560

    HelperLab { id: lab }

    // Stands in for an UpdateChecker: the panel reads only its properties.
    QtObject {
        id: result
        property int status: UpdateChecker.Idle
        property bool checking: false
        property string latestVersion: ""
        property url downloadURL
        property string releaseNotes: ""
        property string problem: ""
        property date lastCheck
        property real interval: 0
    }

    Component { id: statusComponent; StatusPanel { width: 600 } }
    Component { id: updateComponent; UpdatePanel { width: 600; height: 320; checker: result } }

    TestCase {
        name: "StatusWindow"
        when: windowShown

        function findChild(item, test) {
            if (test(item))
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findChild(item.children[i], test)
                if (found)
                    return found
            }
            return null
        }
        function shows(item, text) {
            return findChild(item, child => child.visible && child.text === text) !== null
        }

        function test_followsTheStatusFileAsItGrows() {
            const path = lab.tempFolder() + "/imaging.log"
            verify(lab.append(path, "10%,copying,base system\n"))
            const panel = createTemporaryObject(statusComponent, stage)
            panel.statusPath = path
            tryCompare(panel, "fields", ["10%", "copying", "base system"], 5000)
            compare(panel.percent, 10)
            verify(shows(panel, "10%"))
            verify(lab.append(path, "57%,restoring,lab image 12.dmg\n60%,resto"))
            tryCompare(panel, "fields", ["57%", "restoring", "lab image 12.dmg"], 5000)
            verify(shows(panel, "lab image 12.dmg"))
            verify(lab.append(path, "ring,x\n100%,failed,disk0: <b>write</b> error\n"))
            tryCompare(panel, "fields", ["100%", "failed", "disk0: <b>write</b> error"], 5000)
            verify(panel.failed)
            const detail = findChild(panel, child => child.text === "disk0: <b>write</b> error")
            verify(detail)
            compare(detail.textFormat, Text.PlainText)
        }

        // Text from the status file and the feed: plain, and escaped so that
        // nothing starts a line or turns text around.
        function test_outsideTextIsShownEscaped() {
            const path = lab.tempFolder() + "/imaging.log"
            verify(lab.append(path, '<b>9</b>,\u202Erestoring,<img src="http://127.0.0.1:9/s.png">\u0007\n'))
            const status = createTemporaryObject(statusComponent, stage)
            status.statusPath = path
            tryVerify(() => status.fields.length === 3, 5000)
            result.status = UpdateChecker.UpdateAvailable
            result.latestVersion = "0.2.0\u202E"
            result.downloadURL = "https://updates.example/kit.tar.gz"
            result.releaseNotes = "<b>new</b>\u202E=rtl\nsecond line"
            result.problem = "no answer\nforged line"
            const update = createTemporaryObject(updateComponent, stage)
            waitForRendering(update)
            const texts = Shown.under(status).concat(Shown.under(update))
            for (const text of ["<b>9</b>", "\\xe2\\x80\\xaerestoring", '<img src="http://127.0.0.1:9/s.png">\\x07',
                                "Version 0.2.0\\xe2\\x80\\xae is available", "no answer\\nforged line",
                                "<b>new</b>\\xe2\\x80\\xae=rtl\nsecond line"])
                verify(texts.some(t => t.text === text), "shown: " + text)
            for (const t of texts) {
                if (/[<\\]/.test(t.text))
                    compare(t.format, Text.PlainText, t.text)
                verify(!/[\u0007\u202E]/.test(t.text), JSON.stringify(t.text))
            }
        }

        function test_aFileWithoutAStatusLineShowsNone() {
            const path = lab.tempFolder() + "/imaging.log"
            verify(lab.append(path, "10%,copying"))
            const panel = createTemporaryObject(statusComponent, stage)
            panel.statusPath = path
            panel.readStatus()
            compare(panel.fields, [])
            verify(shows(panel, "no status yet"))
        }

        // The window as the application loads it, with its settings.
        function test_theApplicationsWindowFollowsTheStatusFileOfItsSettings() {
            lab.clearSettings()
            const path = lab.tempFolder() + "/imaging.log"
            verify(lab.append(path, "5%,booting,netboot\n"))
            lab.setSetting("status/path", path)
            const component = Qt.createComponent("qrc:/qt/qml/CorbelHelper/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const window = createTemporaryObject(component, null)
            verify(window)
            const panel = findChild(window.contentItem, child => child.objectName === "statusPanel")
            verify(panel)
            compare(panel.statusPath, path)
            tryCompare(panel, "fields", ["5%", "booting", "netboot"], 5000)
            verify(lab.append(path, "30%,restoring,lab-2026.dmg\n"))
            tryCompare(panel, "fields", ["30%", "restoring", "lab-2026.dmg"], 5000)
            // Nothing is set for updates: no check, and the window says so.
            const updates = findChild(window.contentItem, child => child.objectName === "updatePanel")
            verify(shows(updates, "Automatic checks are off"))
            compare(updates.checker.checking, false)

            const button = findChild(window.contentItem, child => child.text === "Preferences…")
            verify(button)
            mouseClick(button)
            tryCompare(window.preferences, "visible", true)
            compare(window.preferences.updater, updates.checker)
        }

        function test_aNewerReleaseIsShownWithItsLinkAndNotes() {
            const notes = "<b>Bold</b> <a href=\"file:///bin/sh\">run me</a>\nsecond line"
            result.status = UpdateChecker.UpdateAvailable
            result.latestVersion = "0.2.0"
            result.downloadURL = "https://updates.example/corbel-kit-0.2.0.tar.gz"
            result.releaseNotes = notes
            result.problem = ""
            const panel = createTemporaryObject(updateComponent, stage)
            verify(shows(panel, "Version 0.2.0 is available"))
            verify(shows(panel, "https://updates.example/corbel-kit-0.2.0.tar.gz"))
            compare(panel.notesArea.textFormat, TextEdit.PlainText)
            compare(panel.notesArea.text, notes)
            verify(panel.notesArea.visible)
        }

        function test_upToDateAndProblems_data() {
            return [
                { tag: "up to date", status: UpdateChecker.UpToDate, problem: "", line: "Corbel Helper is up to date" },
                { tag: "failed", status: UpdateChecker.Failed, problem: "https://u.invalid/x answered HTTP 404 Not Found",
                  line: "Could not check for updates" },
                { tag: "failed after a result", status: UpdateChecker.UpToDate, problem: "could not fetch <i>x</i>",
                  line: "Corbel Helper is up to date" },
            ]
        }
        function test_upToDateAndProblems(data) {
            result.status = data.status
            result.latestVersion = "0.1.0"
            result.releaseNotes = "notes"
            result.problem = data.problem
            const panel = createTemporaryObject(updateComponent, stage)
            verify(shows(panel, data.line), data.line)
            verify(!panel.notesArea.visible)
            compare(shows(panel, data.problem), data.problem !== "")
        }
    }
}
