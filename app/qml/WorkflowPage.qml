import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion
import QtQuick.Dialogs
import Qt.labs.settings
import Corbel

// Assembles an imaging workflow from a source folder's disk images,
// installer packages and post-install scripts, and the supported models.
Item {
    id: page

    property alias folderField: folderField
    property alias modelsField: modelsField
    property alias nameField: nameField
    property alias images: images
    property alias packages: packages
    property alias scripts: scripts
    property alias models: models
    property alias jsonArea: jsonArea
    property alias folderStatus: folderStatus
    property alias folderDialog: folderDialog
    property alias modelsDialog: modelsDialog
    // A folder listing stops after this many entries (0: its own bound, a million).
    property int maxEntries: 0
    readonly property string unusableReason: qsTr("unusable: not UTF-8")
    // The workflow record, edited in place through the App helpers.
    property var record: App.NewDict("", "name")
    property string recordText: JSON.stringify(page.record ?? {}, null, 2)

    function localPath(url) {
        const text = url.toString()
        return text.startsWith("file://") ? decodeURIComponent(text.substring(7)) : text
    }

    function loadFolder() {
        const folder = folderField.text.replace(/\/+$/, "")
        const notes = []
        let listing = { images: [], packages: [], scripts: [],
                        unusableImages: [], unusablePackages: [], unusableScripts: [] }
        if (folder !== "" && !App.pathIsDirectory(folder)) {
            notes.push(qsTr("Not a folder"))
        } else if (folder !== "") {
            listing = App.folderListing(folder, page.maxEntries)
            if (listing.error !== "")
                notes.push(qsTr("The folder could not be read whole: %1").arg(listing.error))
            if (listing.truncated)
                notes.push(qsTr("Only the first %1 entries of the folder were read: the lists may miss files.")
                           .arg(Number(page.maxEntries > 0 ? page.maxEntries : 1000000).toLocaleString(Qt.locale("en_US"), "f", 0)))
            const unusable = listing.unusableImages.length + listing.unusablePackages.length + listing.unusableScripts.length
            if (unusable > 0)
                notes.push(qsTr("%n file(s) cannot be used: a name that is not UTF-8 text cannot be named in the record.", "", unusable))
        }
        images.unusableNames = listing.unusableImages
        packages.unusableNames = listing.unusablePackages
        scripts.unusableNames = listing.unusableScripts
        images.names = listing.images
        packages.names = listing.packages
        scripts.names = listing.scripts
        folderStatus.text = notes.join("\n")
        page.setEntry("image", "")
        page.setEntry("packages", [])
        page.setEntry("scripts", [])
    }

    function loadModels() {
        const names = []
        for (const m of App.getCurrentModels(modelsField.text))
            names.push(String(m))
        models.names = names
        page.setEntry("models", [])
    }

    // An empty value takes the key out of the record.
    function setEntry(key, value) {
        const empty = value === "" || (Array.isArray(value) && value.length === 0)
        page.record = empty ? App.RemoveValueForKey(key, page.record) : App.SetValue(value, key, page.record)
        page.recordText = JSON.stringify(page.record ?? {}, null, 2)
    }

    function fullPath(name) {
        return folderField.text.replace(/\/+$/, "") + "/" + name
    }

    function copyJson() {
        clipboardHelper.text = page.recordText
        clipboardHelper.selectAll()
        clipboardHelper.copy()
        copyStatus.text = qsTr("Copied")
    }

    Settings {
        id: settings
        category: "workflow"
        fileName: App.settingsFile
        property alias folder: folderField.text
        property alias modelsFile: modelsField.text
    }

    FolderDialog {
        id: folderDialog
        title: qsTr("Source folder")
        onAccepted: {
            folderField.text = page.localPath(selectedFolder)
            page.loadFolder()
        }
    }

    FileDialog {
        id: modelsDialog
        title: qsTr("Models file")
        nameFilters: [qsTr("Property lists (*.plist)"), qsTr("All files (*)")]
        onAccepted: {
            modelsField.text = page.localPath(selectedFile)
            page.loadModels()
        }
    }

    // QML has no clipboard of its own; a text editor's copy reaches it.
    TextEdit { id: clipboardHelper; visible: false }

    Component.onCompleted: {
        setEntry("name", nameField.text)
        if (folderField.text !== "")
            loadFolder()
        if (modelsField.text !== "")
            loadModels()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        GridLayout {
            Layout.fillWidth: true
            columns: 4
            columnSpacing: 8
            rowSpacing: 6

            Label { text: qsTr("Workflow name") }
            TextField {
                id: nameField
                Layout.fillWidth: true
                Layout.columnSpan: 3
                placeholderText: qsTr("e.g. Lab 12 spring image")
                selectByMouse: true
                onTextEdited: page.setEntry("name", text)
            }

            Label { text: qsTr("Source folder") }
            TextField {
                id: folderField
                Layout.fillWidth: true
                placeholderText: qsTr("/path/to/images")
                selectByMouse: true
                onAccepted: page.loadFolder()
            }
            Button {
                text: qsTr("Browse…")
                onClicked: {
                    folderDialog.currentFolder = App.startFolder(folderField.text, true)
                    folderDialog.open()
                }
            }
            Button { text: qsTr("Load"); onClicked: page.loadFolder() }

            Label { text: qsTr("Models file") }
            TextField {
                id: modelsField
                Layout.fillWidth: true
                placeholderText: qsTr("/path/to/models.plist")
                selectByMouse: true
                onAccepted: page.loadModels()
            }
            Button {
                text: qsTr("Browse…")
                onClicked: {
                    modelsDialog.currentFolder = App.startFolder(modelsField.text, false)
                    modelsDialog.open()
                }
            }
            Button { text: qsTr("Load"); onClicked: page.loadModels() }
        }

        Label {
            id: folderStatus
            Layout.fillWidth: true
            visible: text !== ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#b71c1c"
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8

            GridLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 3
                columns: 2
                columnSpacing: 8
                rowSpacing: 8

                CheckList {
                    id: images
                    title: qsTr("Disk image")
                    unusableReason: page.unusableReason
                    exclusive: true
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    onCheckedNamesChanged: page.setEntry("image", checkedNames.length ? page.fullPath(checkedNames[0]) : "")
                }
                CheckList {
                    id: packages
                    title: qsTr("Installer packages")
                    unusableReason: page.unusableReason
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    onCheckedNamesChanged: page.setEntry("packages", checkedNames.map(n => page.fullPath(n)))
                }
                CheckList {
                    id: scripts
                    title: qsTr("Post-install scripts")
                    unusableReason: page.unusableReason
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    onCheckedNamesChanged: page.setEntry("scripts", checkedNames.map(n => page.fullPath(n)))
                }
                CheckList {
                    id: models
                    title: qsTr("Supported models")
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    onCheckedNamesChanged: page.setEntry("models", checkedNames)
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 2
                spacing: 6

                RowLayout {
                    Label { text: qsTr("Workflow record"); font.bold: true; Layout.fillWidth: true }
                    Label { id: copyStatus; color: palette.placeholderText }
                    Button { id: copyButton; text: qsTr("Copy JSON"); onClicked: page.copyJson() }
                }
                ScrollView {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    TextArea {
                        id: jsonArea
                        readOnly: true
                        selectByMouse: true
                        // Shown escaped line by line; copied as it is. A long
                        // path wraps rather than run past the edge.
                        text: App.printable(page.recordText, true)
                        textFormat: TextEdit.PlainText
                        font.family: "monospace"
                        wrapMode: TextEdit.WrapAnywhere
                        background: Rectangle { color: palette.alternateBase; border.color: palette.mid }
                    }
                }
            }
        }
    }
}
