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
