import QtQuick
import QtQuick.Dialogs

// A file dialog for saving: its button says "Save", and Return in the file
// name saves as that button does (Qt 6.4's own dialog, drawn in the window,
// offers "Open" and lets Return do nothing).
FileDialog {
    id: dialog

    property var hookedField: null
    // The window the dialog is drawn in: a Qt Quick window, which the
    // dialog's own property knows only as a QWindow.
    readonly property var shownIn: parentWindow

    function findItem(item, test) {
        if (!item)
            return null
        if (test(item))
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findItem(item.children[i], test)
            if (found)
                return found
        }
        return null
    }

    // The name field and the accept button of the dialog drawn in the
    // window, found once it shows; a native dialog has neither, and needs
    // nothing.
    function hookReturn() {
        // The window's topmost item holds its overlay, and the dialog in it.
        let root = dialog.shownIn ? dialog.shownIn.contentItem : null
        while (root && root.parent)
            root = root.parent
        const field = findItem(root, item => item.objectName === "fileNameTextField")
        if (!field || field === dialog.hookedField)
            return
        dialog.hookedField = field
        field.accepted.connect(() => {
            const panel = findItem(field.parent, item => typeof item.standardButton === "function")
            const button = findItem(panel, item => item.text === dialog.acceptLabel && typeof item.clicked === "function")
            if (button && button.enabled)
                button.clicked()
        })
    }

    fileMode: FileDialog.SaveFile
    acceptLabel: qsTr("Save")
    // The dialog's own items exist once it shows.
    onVisibleChanged: {
        if (visible)
            hookTimer.start()
    }

    property Timer hookTimer: Timer {
        interval: 0
        onTriggered: dialog.hookReturn()
    }
}
