import QtQuick
import QtTest
import Corbel
import CorbelTest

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
    }
}
