import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion
import Qt.labs.settings
import QtQml.Models
import Corbel

// Every machine being imaged, live: one row per DNS-SD service, its
// progress, phase and detail from the TXT record; local. and any number
// of unicast DNS domains at once, each row with its domain. Beside the
// table the selected machine's details, below it the events seen; neither
// ever moves the rows.
Item {
    id: page

    // A browser may be handed in (tests give one on a test network).
    property MdnsBrowser browser: ownBrowser
    property alias services: services
    property alias shown: shown
    property alias list: list
    property alias filterField: filterField
    property alias settings: settings
    property alias domains: domainModel
    property alias domainsPopup: domainsPopup
    property alias domainBrowsers: domainBrowsers
    property alias events: events
    property alias eventList: eventList
    property alias detailPane: detailPane
    property alias cellTip: cellTip
    // The selection follows the machine, not the row number.
    property string selectedKey: ""
    property date now: new Date()
    // The selected machine as the detail pane shows it.
    property var selectedMachine: ({})
    property var selectedDetails: ({})

    readonly property var columns: [
        { title: qsTr("Name"), role: "name", width: 0.17 },
        { title: qsTr("Domain"), role: "domain", width: 0.12 },
        { title: qsTr("Address"), role: "address", width: 0.15 },
        { title: qsTr("Progress"), role: "progressValue", width: 0.14 },
        { title: qsTr("Phase"), role: "phase", width: 0.11 },
        { title: qsTr("Detail"), role: "detail", width: 0.19 },
        { title: qsTr("Last changed"), role: "lastChanged", width: 0.12 }
    ]

    // A domain as the browsers take it: lower case, ending with ".";
    // empty when it is not a DNS name or is local. (always watched).
    function normalDomain(text) {
        let d = String(text).trim().toLowerCase()
        if (d !== "" && !d.endsWith("."))
            d += "."
        if (!/^([a-z0-9_]([a-z0-9_-]{0,61}[a-z0-9_])?\.)+$/.test(d) || d === "local.")
            return ""
        return d
    }

    function domainList() {
        const list = []
        for (let i = 0; i < domainModel.count; ++i)
            list.push(domainModel.get(i).domain)
        return list
    }

    // Answers "" when added, else why not.
    function addDomain(text) {
        const d = page.normalDomain(text)
        if (d === "")
            return qsTr("\"%1\" is not a unicast DNS domain.").arg(App.printable(String(text).trim()))
        if (page.domainList().indexOf(d) >= 0)
            return qsTr("%1 is watched already.").arg(d)
        domainModel.append({ domain: d })
        settings.unicastDomains = page.domainList().join(" ")
        return ""
    }

    function removeDomain(d) {
        for (let i = 0; i < domainModel.count; ++i) {
            if (domainModel.get(i).domain === d) {
                domainModel.remove(i)
                break
            }
        }
        settings.unicastDomains = page.domainList().join(" ")
    }

    function focusFilter() {
        filterField.forceActiveFocus()
        filterField.selectAll()
    }

    function columnWidth(i) {
        return Math.floor((list.width - 8) * page.columns[i].width)
    }

    function sortBy(role) {
        if (shown.sortRoleName === role)
            shown.sortDescending = !shown.sortDescending
        else {
            shown.sortRoleName = role
            shown.sortDescending = false
        }
        settings.sortRole = shown.sortRoleName
        settings.sortDescending = shown.sortDescending
    }

    // The Last changed column: the time of the last change this console
    // saw, or for a machine found at start and unchanged since, only that
    // it changed before the console first saw it.
    function changedText(lastChanged, firstSeen, seenAtStart) {
        if (lastChanged && !isNaN(lastChanged.getTime()))
            return page.relativeTime(lastChanged)
        if (seenAtStart && firstSeen && !isNaN(firstSeen.getTime()))
            return qsTr("before %1").arg(firstSeen.toLocaleTimeString(Qt.locale(), "HH:mm"))
        return "—"
    }

    function refreshSelected() {
        const row = services.rowOfKey(page.selectedKey)
        page.selectedMachine = row < 0 ? ({}) : services.get(row)
        page.selectedDetails = row < 0 ? ({}) : services.details(page.selectedKey)
    }

    // The one tooltip of the table's cells: the whole text of a cut cell.
    function showTip(item, text) {
        cellTip.parent = item
        cellTip.text = text
        cellTip.open()
    }

    function hideTip(item) {
        if (cellTip.parent === item)
            cellTip.close()
    }

    function relativeTime(when) {
        if (!when || isNaN(when.getTime()))
            return ""
        const seconds = Math.max(0, Math.round((page.now.getTime() - when.getTime()) / 1000))
        if (seconds < 10)
            return qsTr("just now")
        if (seconds < 60)
            return qsTr("%1 s ago").arg(seconds)
        if (seconds < 3600)
            return qsTr("%1 min ago").arg(Math.floor(seconds / 60))
        if (seconds < 86400)
            return qsTr("%1 h ago").arg(Math.floor(seconds / 3600))
        return when.toLocaleDateString(Qt.locale(), Locale.ShortFormat)
    }

    function moveSelection(step) {
        let row = shown.rowOfKey(page.selectedKey)
        row = row < 0 ? 0 : Math.max(0, Math.min(shown.count - 1, row + step))
        const key = shown.keyAt(row)
        if (key === "")
            return
        page.selectedKey = key
        list.positionViewAtIndex(row, ListView.Contain)
    }

    onSelectedKeyChanged: page.refreshSelected()

    Settings {
        id: settings
        category: "monitor"
        // A file of our own: the program sets no organisation for QSettings to go by.
        fileName: App.settingsFile
        property string serviceType: "_imaging._tcp"
        property int stalledAfter: 600
        property string sortRole: "name"
        property bool sortDescending: false
        property bool showGone: true
        property string exportFolder: ""
        // Unicast DNS domains watched beside local., separated by blanks.
        property string unicastDomains: ""
        property bool showDetails: false
    }

    MdnsBrowser { id: ownBrowser }

    ListModel { id: domainModel }

    // One browser per unicast domain; its rows come and go with it.
    Instantiator {
        id: domainBrowsers
        model: domainModel
        delegate: MdnsBrowser {
            required property string domain
            Component.onCompleted: initBrowser(settings.serviceType, domain, true)
        }
        onObjectAdded: (index, object) => services.addBrowser(object)
        onObjectRemoved: (index, object) => services.removeBrowser(object)
    }

    ServiceModel {
        id: services
        browser: page.browser
        stalledAfter: settings.stalledAfter
        // Only what is seen after the first listing: a console opened on a
        // finished lab announces nothing.
        onMachineEvent: (kind, key, name, text) => {
            events.add(kind, key, name, text)
            Notifier.announce(kind, name, text)
        }
        onDataChanged: (from, to) => {
            const row = services.rowOfKey(page.selectedKey)
            if (row >= from.row && row <= to.row)
                page.refreshSelected()
        }
        onRowsInserted: page.refreshSelected()
        onRowsRemoved: page.refreshSelected()
    }

    EventLog { id: events }

    ServiceFilterModel {
        id: shown
        source: services
        sortRoleName: settings.sortRole
        sortDescending: settings.sortDescending
        filterText: filterField.text
        showGone: showGoneBox.checked
    }

    Timer {
        // Keeps "2 min ago" true without touching the model.
        interval: 15000
        running: true
        repeat: true
        onTriggered: page.now = new Date()
    }

    ToolTip {
        id: cellTip
        delay: 500
        timeout: 15000
        contentItem: Label {
            text: cellTip.text
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
        }
    }

    Component.onCompleted: {
        if (!page.browser.started)
            page.browser.initBrowser(settings.serviceType, "local.", true)
        for (const d of settings.unicastDomains.split(/\s+/)) {
            const domain = page.normalDomain(d)
            if (domain !== "" && page.domainList().indexOf(domain) < 0)
                domainModel.append({ domain: domain })
        }
    }

    DomainsPopup {
        id: domainsPopup
        monitor: page
        x: domainsButton.x
        y: 48
    }

    SaveFileDialog {
        id: exportDialog
        title: qsTr("Export the shown machines as CSV")
        nameFilters: [qsTr("CSV files (*.csv)")]
        defaultSuffix: "csv"
        onAccepted: {
            if (shown.exportCsv(String(selectedFile)))
                statusLabel.text = qsTr("Exported %n machine(s).", "", shown.count)
            else
                statusLabel.text = shown.lastError
        }
    }

    SaveFileDialog {
        id: exportEventsDialog
        title: qsTr("Export the events as CSV")
        nameFilters: [qsTr("CSV files (*.csv)")]
        defaultSuffix: "csv"
        onAccepted: {
            if (events.exportCsv(String(selectedFile)))
                statusLabel.text = qsTr("Exported %n event(s).", "", events.count)
            else
                statusLabel.text = events.lastError
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            TextField {
                id: filterField
                Layout.preferredWidth: 280
                placeholderText: qsTr("Filter machines (Ctrl+F)")
                selectByMouse: true
                Keys.onEscapePressed: text = ""
                Keys.onDownPressed: list.forceActiveFocus()
            }
            Button {
                id: domainsButton
                text: qsTr("Domains (%1)").arg(domainModel.count + 1)
                onClicked: domainsPopup.open()
            }
            CheckBox {
                id: showGoneBox
                text: qsTr("Show gone")
                checked: settings.showGone
                onToggled: settings.showGone = checked
            }
            Button {
                id: clearGoneButton
                text: qsTr("Clear gone (%1)").arg(services.goneCount)
                enabled: services.goneCount > 0
                onClicked: services.clearGone()
            }
            DomainTrouble {
                Layout.fillWidth: true
                browsers: domainBrowsers
                local: page.browser
                onActivated: domainsPopup.open()
            }
            Label {
                id: statusLabel
                textFormat: Text.PlainText
                elide: Text.ElideRight
                Layout.maximumWidth: 260
                color: palette.placeholderText
            }
            Button {
                id: detailsButton
                objectName: "detailsButton"
                text: qsTr("Details")
                checkable: true
                checked: settings.showDetails
                onToggled: settings.showDetails = checked
            }
            Button {
                id: exportButton
                text: qsTr("Export CSV…")
                enabled: shown.count > 0
                onClicked: exportDialog.open()
            }
        }

        PhaseChips {
            id: chips
            Layout.fillWidth: true
            services: page.services
            shown: page.shown
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 8

                Rectangle {
                    id: headerRow
                    Layout.fillWidth: true
                    height: 30
                    color: palette.alternateBase
                    border.color: palette.mid

                    Row {
                        x: 4
                        anchors.verticalCenter: parent.verticalCenter
                        Repeater {
                            model: page.columns.length
                            delegate: ItemDelegate {
                                id: headerCell
                                required property int index
                                readonly property var column: page.columns[index]
                                readonly property bool sorted: page.shown.sortRoleName === column.role
                                                               || (column.role === "progressValue" && page.shown.sortRoleName === "progress")
                                width: page.columnWidth(index)
                                height: 28
                                padding: 6
                                focusPolicy: Qt.NoFocus
                                objectName: "header_" + column.role
                                contentItem: Label {
                                    text: headerCell.column.title + (headerCell.sorted ? (page.shown.sortDescending ? "  ▼" : "  ▲") : "")
                                    font.bold: true
                                    elide: Text.ElideRight
                                    verticalAlignment: Text.AlignVCenter
                                }
                                onClicked: page.sortBy(column.role)
                            }
                        }
                    }
                }

                ListView {
                    id: list
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: shown
                    reuseItems: true
                    boundsBehavior: Flickable.StopAtBounds
                    // The selection is a key, so the view never moves to follow an index.
                    currentIndex: -1
                    keyNavigationEnabled: false
                    activeFocusOnTab: true
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                    Keys.onReturnPressed: settings.showDetails = true
                    Keys.onEnterPressed: settings.showDetails = true
                    Keys.onUpPressed: page.moveSelection(-1)
                    Keys.onDownPressed: page.moveSelection(1)
                    Keys.onPressed: event => {
                        if (event.key === Qt.Key_PageDown) { page.moveSelection(10); event.accepted = true }
                        else if (event.key === Qt.Key_PageUp) { page.moveSelection(-10); event.accepted = true }
                    }

                    Label {
                        anchors.centerIn: parent
                        visible: list.count === 0
                        text: page.services.count === 0 ? qsTr("Looking for %1 services…").arg(settings.serviceType)
                                                   : qsTr("No machine matches the filter.")
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                    }

                    delegate: MachineRow { monitor: page }

                    // One hover handler for the table, not one a row or a
                    // cell: each is visited at every frame while the pointer
                    // is over the window. A cut cell under the pointer shows
                    // its text whole in a tooltip.
                    HoverHandler {
                        id: cellHover
                        readonly property var cell: {
                            if (!cellHover.hovered)
                                return null
                            const at = list.contentItem.mapFromItem(cellHover.parent, cellHover.point.position)
                            const row = list.itemAt(at.x, at.y)
                            return row ? row.cellAt(at.x - row.x) : null
                        }
                        property var tipped: null
                        onCellChanged: {
                            if (tipped)
                                page.hideTip(tipped)
                            tipped = cell && cell.truncated ? cell : null
                            if (tipped)
                                page.showTip(tipped, tipped.text)
                        }
                    }
                }
            }

            DetailPane {
                id: detailPane
                Layout.preferredWidth: 320
                Layout.fillHeight: true
                visible: settings.showDetails
                monitor: page
                machine: page.selectedMachine
                details: page.selectedDetails
                onCloseRequested: settings.showDetails = false
            }
        }

        EventList {
            id: eventList
            Layout.fillWidth: true
            Layout.preferredHeight: 150
            events: events
            onExportRequested: exportEventsDialog.open()
        }
    }
}
