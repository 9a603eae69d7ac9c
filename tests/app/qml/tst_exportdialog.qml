import QtQuick
import QtQuick.Dialogs
import QtTest
import Corbel
import CorbelTest

// The monitor's CSV export as a user meets it: a dialog for saving, whose
// button says "Save", and Return in the file name saves.
Item {
    id: stage
    width: 1000
    height: 600

    TestCase {
        id: testCase
        name: "ExportDialog"
        when: windowShown

        Component { id: labComponent; FakeLab { } }
        Component { id: pageComponent; MonitorPage { width: 1000; height: 600 } }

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

        function test_returnInTheFileNameSaves() {
            const lab = createTemporaryObject(labComponent, testCase)
            const page = createTemporaryObject(pageComponent, stage, { browser: lab.browser })
            lab.find("lab-001")
            lab.resolve("lab-001", "10.0.0.1", 548)
            lab.setTxt("lab-001", { progress: "57%", phase: "restoring", detail: "lab.dmg" })
            waitForRendering(page)

            let dialog = null
            for (let i = 0; i < page.data.length; ++i)
                if (page.data[i].acceptLabel !== undefined
                        && page.data[i].title === "Export the shown machines as CSV")
                    dialog = page.data[i]
            verify(dialog)
            compare(dialog.fileMode, FileDialog.SaveFile)
            const folder = lab.tempFolder()
            dialog.currentFolder = "file://" + folder

            const exportButton = findItem(page, item => item.text === "Export CSV…" && item.checkable !== undefined)
            verify(exportButton)
            tryCompare(exportButton, "enabled", true)
            mouseClick(exportButton)
            tryCompare(dialog, "visible", true)

            let top = page
            while (top.parent)
                top = top.parent
            let field = null
            tryVerify(() => (field = findItem(top, item => item.objectName === "fileNameTextField")) !== null, 5000)
            tryCompare(field, "visible", true)
            const save = findItem(top, item => item.visible && item.checkable !== undefined && item.text === "Save")
            verify(save, "a Save button")
            verify(!findItem(top, item => item.visible && item.checkable !== undefined && item.text === "Open"),
                   "no Open button")

            field.forceActiveFocus()
            for (const key of [Qt.Key_L, Qt.Key_A, Qt.Key_B])
                keyClick(key)
            tryCompare(field, "text", "lab")
            wait(50)
            keyClick(Qt.Key_Return)
            tryCompare(dialog, "visible", false, 5000)
            tryVerify(() => lab.readFile(folder + "/lab.csv").indexOf("lab-001") >= 0, 5000)
        }
    }
}
