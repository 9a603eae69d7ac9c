import QtQuick
import QtQuick.Controls.Fusion
import QtTest
import CorbelHelper
import CorbelHelperTest

// UpdatePrefs wired to real controls as an interface file would wire it,
// with a stand-in updater that records every scheduling request.
Item {
    id: stage
    width: 400
    height: 300

    readonly property string interval: "updates/checkInterval"
    readonly property string feed: "updates/feedURL"
    readonly property string atStartup: "updates/checkAtStartup"

    HelperLab { id: lab }
    // The two feed locations, as every instance knows them.
    UpdatePrefs { id: locations }

    Component {
        id: paneComponent
        Item {
            property alias prefs: prefs
            property alias box: box
            property alias feedSwitch: feedSwitch
            property alias updater: updater
            // The control's state as the interface file loads it.
            property string loadedTitle: "week"
            property bool loadedOn: false
            anchors.fill: parent

            QtObject {
                id: updater
                property var calls: []
                function scheduleChecks(seconds) {
                    calls = calls.concat([seconds])
                }
            }
            ComboBox {
                id: box
                width: 160
                // The fifth item stands for any title not in the table.
                readonly property var titles: ["day", "week", "month", "Never", "wekly"]
                model: titles
                currentIndex: titles.indexOf(loadedTitle)
                onActivated: prefs.intervalChanged(box)
            }
            Switch {
                id: feedSwitch
                y: 80
                checked: loadedOn
                onToggled: prefs.toggleFeedURL(feedSwitch)
            }
            UpdatePrefs {
                id: prefs
                updater: updater
                intervalButton: box
                feedURLButton: feedSwitch
            }
        }
    }

    TestCase {
        name: "UpdatePrefs"
        when: windowShown

        function init() {
            lab.clearSettings()
            lab.setSystemFile("server=https://updates.lab.example\n")
        }

        // A pane loaded and woken as the platform would do it.
        function load(loadedTitle, loadedOn) {
            const pane = createTemporaryObject(paneComponent, stage, {
                loadedTitle: loadedTitle === undefined ? "week" : loadedTitle,
                loadedOn: !!loadedOn
            })
            verify(pane)
            pane.prefs.awakeFromNib()
            return pane
        }

        // A user's choice in the interval control.
        function choose(pane, title) {
            const index = pane.box.find(title)
            verify(index >= 0, title)
            mouseClick(pane.box)
            tryCompare(pane.box.popup, "opened", true)
            const item = pane.box.popup.contentItem.itemAtIndex(index)
            verify(item, "no item for " + title)
            mouseClick(item)
            tryCompare(pane.box.popup, "visible", false)
            compare(pane.box.displayText, title)
        }

        function test_awakeShowsTheStoredInterval_data() {
            return [
                { tag: "86400 shows day", stored: 86400, loaded: "week", shown: "day" },
                { tag: "604800 shows week", stored: 604800, loaded: "day", shown: "week" },
                { tag: "2592000 shows month", stored: 2592000, loaded: "day", shown: "month" },
                { tag: "none shows Never", stored: undefined, loaded: "day", shown: "Never" },
                { tag: "an hour leaves the title", stored: 3600, loaded: "month", shown: "month" },
                { tag: "0 leaves the title", stored: 0, loaded: "day", shown: "day" },
                { tag: "a text leaves the title", stored: "weekly", loaded: "week", shown: "week" },
            ]
        }
        function test_awakeShowsTheStoredInterval(data) {
            if (data.stored !== undefined)
                lab.setSetting(stage.interval, data.stored)
            const pane = load(data.loaded)
            compare(pane.box.displayText, data.shown)
            // Showing the settings changes none of them and schedules nothing.
            compare(pane.updater.calls, [])
            compare(lab.hasSetting(stage.interval), data.stored !== undefined)
            compare(lab.hasSetting(stage.atStartup), false)
        }

        function test_awakeShowsTheBetaFeed_data() {
            return [
                { tag: "beta turns the switch on", stored: locations.betaFeedURL, loadedOn: false, on: true },
                { tag: "stable leaves it off", stored: locations.stableFeedURL, loadedOn: false, on: false },
                { tag: "stable leaves it on as loaded", stored: locations.stableFeedURL, loadedOn: true, on: true },
                { tag: "another text leaves it", stored: "https://elsewhere.invalid/feed.xml", loadedOn: false, on: false },
                { tag: "letter case counts", stored: String(locations.betaFeedURL).toUpperCase(), loadedOn: false, on: false },
                { tag: "none leaves it", stored: undefined, loadedOn: false, on: false },
                { tag: "the placeholder's beta turns it on", stored: "https://updates.invalid/software/updates/corbel-beta.xml", loadedOn: false, on: true },
            ]
        }
        function test_awakeShowsTheBetaFeed(data) {
            if (data.stored !== undefined)
                lab.setSetting(stage.feed, data.stored)
            const pane = load("week", data.loadedOn)
            compare(pane.feedSwitch.checked, data.on)
            compare(lab.setting(stage.feed), data.stored)
        }

        function test_choosingAnIntervalStoresAndSchedulesIt_data() {
            return [
                { tag: "day", seconds: 86400 },
                { tag: "week", seconds: 604800 },
                { tag: "month", seconds: 2592000 },
            ]
        }
        function test_choosingAnIntervalStoresAndSchedulesIt(data) {
            lab.setSetting(stage.atStartup, true)
            const pane = load(data.tag === "day" ? "Never" : "day")
            choose(pane, data.tag)
            compare(Number(lab.setting(stage.interval)), data.seconds)
            compare(pane.updater.calls, [data.seconds])
            compare(typeof pane.updater.calls[0], "number")
            // The start-up setting is not touched.
            compare(String(lab.setting(stage.atStartup)), "true")
        }

        function test_neverTurnsEverythingOff_data() {
            return [
                { tag: "Never", title: "Never" },
                { tag: "a misspelt title", title: "wekly" },
            ]
        }
        function test_neverTurnsEverythingOff(data) {
            lab.setSetting(stage.interval, 604800)
            lab.setSetting(stage.atStartup, true)
            const pane = load("week")
            choose(pane, data.title)
            compare(lab.hasSetting(stage.interval), false)
            compare(String(lab.setting(stage.atStartup)), "false")
            compare(pane.updater.calls, [0])
        }

        function test_aDayAfterNeverLeavesTheStartupCheckOff() {
            const pane = load("week")
            choose(pane, "Never")
            choose(pane, "day")
            compare(Number(lab.setting(stage.interval)), 86400)
            compare(pane.updater.calls, [0, 86400])
            compare(String(lab.setting(stage.atStartup)), "false")
        }

        function test_withoutAnUpdaterOnlyTheSettingsChange() {
            const pane = load("week")
            pane.prefs.updater = null
            choose(pane, "month")
            compare(Number(lab.setting(stage.interval)), 2592000)
            choose(pane, "Never")
            compare(lab.hasSetting(stage.interval), false)
            compare(pane.updater.calls, [])
        }

        function test_theSwitchChoosesTheFeed() {
            const pane = load("week")
            compare(lab.hasSetting(stage.feed), false)
            mouseClick(pane.feedSwitch)
            compare(pane.feedSwitch.checked, true)
            compare(lab.setting(stage.feed), locations.betaFeedURL)
            mouseClick(pane.feedSwitch)
            compare(pane.feedSwitch.checked, false)
            compare(lab.setting(stage.feed), locations.stableFeedURL)
            mouseClick(pane.feedSwitch)
            compare(lab.setting(stage.feed), locations.betaFeedURL)
            compare(pane.updater.calls, [])
        }

        function test_theFeedLocationsAreTheMachineServers() {
            compare(locations.stableFeedURL, "https://updates.lab.example/software/updates/corbel.xml")
            compare(locations.betaFeedURL, "https://updates.lab.example/software/updates/corbel-beta.xml")
            lab.setSystemFile("server=https://mirror.lab.example:8443\n")
            compare(locations.betaFeedURL, "https://mirror.lab.example:8443/software/updates/corbel-beta.xml")
        }

        // A feedURL set by hand is the user's: the switch never replaces it.
        function test_theSwitchLeavesAFeedSetByHand() {
            const byHand = "http://127.0.0.1:9/software/updates/corbel.xml"
            lab.setSetting(stage.feed, byHand)
            const pane = load("week")
            mouseClick(pane.feedSwitch)
            compare(lab.setting(stage.feed), byHand)
            compare(pane.prefs.feedURL, byHand)
            verify(pane.prefs.feedByHand)
        }

        // Without a server there is nothing to choose between, and nothing stored.
        function test_withoutAServerTheSwitchStoresNothing() {
            lab.setSystemFile(undefined)
            const pane = load("week")
            mouseClick(pane.feedSwitch)
            compare(lab.hasSetting(stage.feed), false)
            compare(pane.prefs.feedURL, "")
            verify(pane.prefs.feedProblem.indexOf("no update server is configured") === 0, pane.prefs.feedProblem)
        }

        function test_theFeedLocationsKeepTheirPaths() {
            verify(/^https?:\/\/[^/]+\/software\/updates\/corbel\.xml$/.test(locations.stableFeedURL), locations.stableFeedURL)
            compare(locations.betaFeedURL, locations.stableFeedURL.replace(/corbel\.xml$/, "corbel-beta.xml"))
        }
    }
}
