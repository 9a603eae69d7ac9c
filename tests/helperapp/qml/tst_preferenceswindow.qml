import QtQuick
import QtQuick.Controls.Fusion
import QtTest
import CorbelHelper
import CorbelHelperTest

// The Preferences window of corbel-helper as it ships: it shows the stored
// settings when it opens, and its controls reach UpdatePrefs and the updater.
Item {
    id: stage
    width: 100
    height: 100

    HelperLab { id: lab }
    UpdatePrefs { id: locations }

    QtObject {
        id: recorder
        property var calls: []
        property int checks: 0
        function scheduleChecks(seconds) {
            calls = calls.concat([seconds])
        }
        function checkNow() {
            checks += 1
        }
    }

    // A real checker: what Preferences shows is what it fetches. Its
    // server is a closed port of 127.0.0.1, so a check ends at once.
    UpdateChecker { id: checker }

    Component {
        id: windowComponent
        PreferencesWindow { updater: recorder; visible: true }
    }

    TestCase {
        name: "PreferencesWindow"
        when: windowShown

        function init() {
            lab.clearSettings()
            lab.setSystemFile("server=http://127.0.0.1:9\n")
            recorder.calls = []
            recorder.checks = 0
        }

        function open() {
            const window = createTemporaryObject(windowComponent, null)
            verify(window)
            tryCompare(window, "active", true)
            return window
        }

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

        function button(window, text) {
            const found = findChild(window.contentItem, item => item.text === text && item.clicked !== undefined)
            verify(found, "no button " + text)
            return found
        }

        function test_opensWithTheStoredSettings() {
            lab.setSetting("updates/checkInterval", 2592000)
            lab.setSetting("updates/feedURL", locations.betaFeedURL)
            const window = open()
            compare(window.intervalButton.displayText, "month")
            compare(window.feedURLButton.checked, true)
            compare(recorder.calls, [])
        }

        function test_opensWithNeverWhenNothingIsStored() {
            const window = open()
            compare(window.intervalButton.displayText, "Never")
            compare(window.feedURLButton.checked, false)
        }

        function test_aChoiceReachesTheSettingsAndTheUpdater() {
            const window = open()
            const box = window.intervalButton
            mouseClick(box)
            tryCompare(box.popup, "opened", true)
            mouseClick(box.popup.contentItem.itemAtIndex(box.find("week")))
            tryCompare(box.popup, "visible", false)
            compare(Number(lab.setting("updates/checkInterval")), 604800)
            compare(recorder.calls, [604800])

            mouseClick(window.feedURLButton)
            compare(lab.setting("updates/feedURL"), window.controller.betaFeedURL)
            compare(named(window, "feedText").text, window.controller.betaFeedURL)
        }

        function named(window, name) {
            const found = findChild(window.contentItem, item => item.objectName === name)
            verify(found, "no " + name)
            return found
        }

        function test_showsTheFeedThatIsFetched_data() {
            return [
                { tag: "the machine's stable feed", stored: undefined, shown: "http://127.0.0.1:9/software/updates/corbel.xml", switchable: true },
                { tag: "the machine's beta feed", stored: "http://127.0.0.1:9/software/updates/corbel-beta.xml",
                  shown: "http://127.0.0.1:9/software/updates/corbel-beta.xml", switchable: true },
                { tag: "the placeholder's beta: the machine's", stored: "https://updates.invalid/software/updates/corbel-beta.xml",
                  shown: "http://127.0.0.1:9/software/updates/corbel-beta.xml", switchable: true },
                { tag: "a feed set by hand", stored: "http://127.0.0.1:9/lab/feed.xml", shown: "http://127.0.0.1:9/lab/feed.xml", switchable: false },
            ]
        }
        function test_showsTheFeedThatIsFetched(data) {
            if (data.stored !== undefined)
                lab.setSetting("updates/feedURL", data.stored)
            const window = open()
            compare(named(window, "feedText").text, data.shown)
            compare(window.feedURLButton.enabled, data.switchable)
            compare(named(window, "feedByHandText").visible, !data.switchable)
            checker.checkNow()
            tryCompare(checker, "checking", false, 30000)
            compare(checker.feedURL.toString(), data.shown)
        }

        function test_withoutAServerItSaysSo_data() {
            return [
                { tag: "no file", file: undefined, problem: "No update server is configured: the administrator sets one in " },
                { tag: "a file without a server", file: "# none yet\n", problem: "No update server is configured: the administrator sets one in " },
                { tag: "a server refused", file: "server=ftp://updates.lab.example\n",
                  problem: "The update server in " },
            ]
        }
        function test_withoutAServerItSaysSo(data) {
            lab.setSystemFile(data.file)
            const window = open()
            compare(named(window, "feedText").text, "none: nothing is fetched")
            const problem = named(window, "serverProblemText")
            verify(problem.visible)
            verify(problem.text.indexOf(data.problem) === 0, problem.text)
            compare(window.feedURLButton.enabled, false)
            checker.checkNow()
            compare(checker.checking, false)
            compare(checker.feedURL.toString(), "")
            verify(checker.problem.length > 0)
        }

        function test_aFeedSetByHandIsGivenUpOnlyOnRequest() {
            lab.setSetting("updates/feedURL", "http://127.0.0.1:9/lab/feed.xml")
            const window = open()
            mouseClick(button(window, "Use http://127.0.0.1:9"))
            compare(lab.setting("updates/feedURL"), "http://127.0.0.1:9/software/updates/corbel.xml")
            compare(named(window, "feedText").text, "http://127.0.0.1:9/software/updates/corbel.xml")
            compare(window.feedURLButton.enabled, true)
        }

        function test_checkNowAsksTheUpdater() {
            const window = open()
            mouseClick(button(window, "Check Now"))
            compare(recorder.checks, 1)
            compare(recorder.calls, [])
        }
    }
}
