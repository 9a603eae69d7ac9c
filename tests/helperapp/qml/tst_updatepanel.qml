import QtQuick
import QtQuick.Controls.Fusion
import QtTest
import CorbelHelper

// What the update part of the 600 px window shows of a failed check: the
// whole reason, and the time of the last check with its zone.
Item {
    id: stage
    width: 600
    height: 600

    QtObject {
        id: result
        property int status: UpdateChecker.Failed
        property bool checking: false
        property string latestVersion: ""
        property url downloadURL
        property string releaseNotes: ""
        property string problem: ""
        property date lastCheck
        property real interval: 86400
    }

    Component { id: updateComponent; UpdatePanel { width: 600; height: 320; checker: result } }

    TestCase {
        name: "UpdatePanel"
        when: windowShown

        function findChild(item, name) {
            if (item.objectName === name)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findChild(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }

        function test_aLongReasonIsShownWhole_data() {
            const address = "https://updates.lab.example:8443/software/updates/" + "corbel-".repeat(30) + "beta.xml"
            return [
                { tag: "many words", problem: "could not fetch " + address + ": " + "the host did not answer in time, ".repeat(12) + "end" },
                { tag: "one long address", problem: address.repeat(3) },
            ]
        }
        function test_aLongReasonIsShownWhole(data) {
            result.problem = data.problem
            const panel = createTemporaryObject(updateComponent, stage)
            const text = findChild(panel, "problemText")
            verify(text)
            compare(text.text, data.problem)
            verify(!text.truncated, "the reason is cut")
            verify(text.lineCount > 3, "only " + text.lineCount + " lines")
            verify(text.width <= panel.width, "wider than the window: " + text.width)
            // And whole in the tooltip, on hover.
            mouseMove(text, 10, 5)
            tryCompare(text.ToolTip, "visible", true)
            compare(text.ToolTip.text, data.problem)
        }

        function test_lastCheckedNamesItsZone() {
            const checked = new Date(Date.UTC(2026, 11, 17, 13, 45, 12))
            result.problem = ""
            result.lastCheck = checked
            const panel = createTemporaryObject(updateComponent, stage)
            const text = findChild(panel, "lastCheckedText").text
            // Local time to the second, with the zone named, as "Changed" has it.
            const time = checked.toLocaleTimeString(Qt.locale(), Locale.LongFormat)
            verify(text.indexOf(time) > 0, text)
            verify(text.indexOf(Qt.formatDateTime(checked, "t")) > 0, text)
            verify(text.indexOf(checked.toLocaleDateString(Qt.locale(), Locale.ShortFormat)) > 0, text)
        }
    }
}
