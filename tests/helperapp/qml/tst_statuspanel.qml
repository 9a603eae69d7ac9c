import QtQuick
import QtTest
import Corbel
import CorbelHelper
import CorbelHelperTest
import "../../support/shown_texts.js" as Shown

// This machine's status when the status file gives none: the panel says
// whether the file is missing or unreadable, and why; an empty field reads
// the default file.
Item {
    id: stage
    width: 600
    height: 400

    HelperLab { id: lab }
    Component { id: statusComponent; StatusPanel { width: 600 } }

    TestCase {
        name: "StatusPanel"
        when: windowShown

        function shows(item, text) {
            return Shown.under(item).some(t => t.text === text)
        }

        function test_saysWhyThereIsNoStatus_data() {
            return [
                { tag: "missing", name: "/nothing.log", word: "missing",
                  line: "%1 is missing: No such file or directory" },
                { tag: "a folder", name: "", word: "unreadable", line: "%1 is unreadable: Is a directory" },
                { tag: "one field", name: "/one.log", word: "no status yet",
                  line: "No status line: its last complete line has 1 field, not 3" },
            ]
        }
        function test_saysWhyThereIsNoStatus(data) {
            const folder = lab.tempFolder()
            verify(lab.append(folder + "/one.log", "waiting\n"))
            const panel = createTemporaryObject(statusComponent, stage)
            const path = folder + data.name
            panel.statusPath = path
            tryVerify(() => shows(panel, data.word), 5000, data.word)
            tryVerify(() => shows(panel, data.line.arg(path)), 5000, data.line.arg(path))
            compare(panel.fields, [])
        }

        function test_anEmptyFieldReadsTheDefaultFile() {
            const panel = createTemporaryObject(statusComponent, stage)
            panel.statusPath = ""
            compare(panel.reader.filePath, "/var/log/imaging.log")
            compare(panel.pathField.placeholderText, "/var/log/imaging.log")
            tryVerify(() => panel.reader.state !== StatusReader.NotRead, 5000)
        }
    }
}
