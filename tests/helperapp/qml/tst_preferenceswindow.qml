import QtQuick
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

    Component {
        id: windowComponent
        PreferencesWindow { updater: recorder; visible: true }
    }

    TestCase {
        name: "PreferencesWindow"
        when: windowShown

        function init() {
            lab.clearSettings()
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
            const shown = findChild(window.contentItem, item => typeof item.text === "string" && item.text.indexOf("Feed: ") === 0)
            verify(shown)
            compare(shown.text, "Feed: " + window.controller.betaFeedURL)
        }

        function test_checkNowAsksTheUpdater() {
            const window = open()
            mouseClick(button(window, "Check Now"))
            compare(recorder.checks, 1)
            compare(recorder.calls, [])
        }
    }
}
