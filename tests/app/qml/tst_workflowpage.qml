import QtQuick
import QtTest
import Corbel
import CorbelTest
import "../../support/shown_texts.js" as Shown

// Assembling a workflow from a real staged folder (needs the real helper operations).
Item {
    id: stage
    width: 1000
    height: 600

    FakeLab { id: lab }
    Component { id: pageComponent; WorkflowPage { width: 1000; height: 600 } }

    TestCase {
        name: "WorkflowPage"
        when: windowShown

        function test_listsAndRecord() {
            const folder = lab.tempFolder()
            verify(lab.stage(folder, { "b.dmg": "file", "A.ntfs": "file", "c.iso": "file",
                                       "Tools.pkg": "dir", "apps.mpkg": "dir", "x.PKG": "file",
                                       "setup.sh": "exec", "notes.txt": "file", "sub": "dir" }))
            const page = createTemporaryObject(pageComponent, stage)
            page.folderField.text = folder
            page.loadFolder()
            compare(page.images.names, ["A.ntfs", "b.dmg"])
            compare(page.packages.names, ["apps.mpkg", "Tools.pkg"])
            compare(page.scripts.names, ["setup.sh"])
            compare(JSON.parse(page.recordText), {})

            page.nameField.text = "Lab 12"
            page.setEntry("name", "Lab 12")
            page.images.setChecked("b.dmg", true)
            page.packages.setChecked("Tools.pkg", true)
            page.packages.setChecked("apps.mpkg", true)
            compare(JSON.parse(page.recordText), { name: "Lab 12", image: folder + "/b.dmg",
                                                   packages: [folder + "/apps.mpkg", folder + "/Tools.pkg"] })
            page.packages.setChecked("Tools.pkg", false)
            page.packages.setChecked("apps.mpkg", false)
            page.images.setChecked("A.ntfs", true)
            compare(JSON.parse(page.recordText), { name: "Lab 12", image: folder + "/A.ntfs" })
        }

        // File names are shown as plain text, escaped; the record keeps them as they are.
        function test_fileNamesAreShownAsPlainText() {
            const folder = lab.tempFolder()
            verify(lab.stage(folder, { "<b>bold.pkg": "dir", "\u202Egpj.sh": "exec", "a\nb.dmg": "file" }))
            const page = createTemporaryObject(pageComponent, stage)
            page.folderField.text = folder
            page.loadFolder()
            page.scripts.setChecked("\u202Egpj.sh", true)
            compare(JSON.parse(page.recordText).scripts, [folder + "/\u202Egpj.sh"])
            waitForRendering(page)
            const texts = Shown.under(page)
            for (const text of ["<b>bold.pkg", "\\xe2\\x80\\xaegpj.sh", "a\\nb.dmg"])
                verify(texts.some(t => t.text === text), "shown: " + text)
            verify(page.jsonArea.text.indexOf("/\\xe2\\x80\\xaegpj.sh") > 0, page.jsonArea.text)
            for (const t of texts) {
                if (/[<\\]/.test(t.text))
                    compare(t.format, Text.PlainText, t.text)
                verify(!/\u202E/.test(t.text), JSON.stringify(t.text))
            }
        }

        function findAll(item, test, found) {
            if (test(item))
                found.push(item)
            for (let i = 0; i < item.children.length; ++i)
                findAll(item.children[i], test, found)
            return found
        }

        // A workflow record is UTF-8 text: a file whose name is not UTF-8 is
        // listed as unusable, with the reason and its bytes escaped, and can
        // never be chosen; the names that are UTF-8 work as before.
        function test_namesThatAreNotUTF8AreListedAsUnusable() {
            const folder = lab.tempFolder()
            verify(lab.stage(folder, { "good.dmg": "file", "bad\uDCFF.dmg": "file",
                                       "run\uDCFE.sh": "exec", "Tools.pkg": "dir" }))
            const page = createTemporaryObject(pageComponent, stage)
            page.folderField.text = folder
            page.loadFolder()
            compare(page.images.names, ["good.dmg"])
            compare(page.images.unusableNames.length, 1)
            compare(page.packages.names, ["Tools.pkg"])
            compare(page.scripts.names, [])
            compare(page.scripts.unusableNames.length, 1)
            waitForRendering(page)

            const rows = findAll(page.images.view.contentItem, item => item.name !== undefined && item.usable === false, [])
            compare(rows.length, 1)
            verify(!rows[0].checkable)
            mouseClick(rows[0])
            page.images.setChecked(page.images.unusableNames[0], true)
            page.scripts.setChecked(page.scripts.unusableNames[0], true)
            compare(JSON.parse(page.recordText), {})
            page.images.setChecked("good.dmg", true)
            compare(JSON.parse(page.recordText), { image: folder + "/good.dmg" })

            waitForRendering(page)
            const texts = Shown.under(page)
            for (const text of ["bad\\xff.dmg  (unusable: not UTF-8)",
                                "run\\xfe.sh  (unusable: not UTF-8)"])
                verify(texts.some(t => t.text === text), "shown: " + text)
            verify(page.folderStatus.visible)
            verify(/2 file\(s\) cannot be used/.test(page.folderStatus.text), page.folderStatus.text)
            for (const t of texts)
                verify(!/\uFFFD/.test(t.text), JSON.stringify(t.text))
        }

        // The record's lines wrap in its view; none runs past the edge.
        function test_aLongRecordLineWraps() {
            const folder = lab.tempFolder() + "/" + "a-rather-long-folder-name-".repeat(6)
            verify(lab.stage(folder, { "image.dmg": "file" }))
            const page = createTemporaryObject(pageComponent, stage)
            page.folderField.text = folder
            page.loadFolder()
            page.images.setChecked("image.dmg", true)
            waitForRendering(page)
            verify(page.jsonArea.text.indexOf(folder + "/image.dmg") > 0)
            // The view the record scrolls in: its text is no wider.
            let view = page.jsonArea.parent
            while (view && view.contentX === undefined)
                view = view.parent
            verify(view)
            verify(page.jsonArea.contentWidth <= view.width, page.jsonArea.contentWidth + " > " + view.width)
        }

        // A listing that stops at its bound says so; one within it does not.
        function test_aListingStoppedAtItsBoundSaysSo_data() {
            return [
                { tag: "stopped", bound: 3, listed: 3, stopped: true },
                { tag: "whole", bound: 5, listed: 5, stopped: false },
            ]
        }
        function test_aListingStoppedAtItsBoundSaysSo(data) {
            const folder = lab.tempFolder()
            verify(lab.stage(folder, { "a.dmg": "file", "b.dmg": "file", "c.dmg": "file",
                                       "d.dmg": "file", "e.dmg": "file" }))
            const page = createTemporaryObject(pageComponent, stage)
            page.maxEntries = data.bound
            page.folderField.text = folder
            page.loadFolder()
            compare(page.images.names.length, data.listed)
            compare(page.folderStatus.visible, data.stopped)
            compare(/Only the first 3 entries of the folder were read/.test(page.folderStatus.text), data.stopped)
        }

        // "Browse…" starts where its field points: the folder typed, the
        // folder of the file typed, or the nearest folder above that exists.
        function test_browseStartsInTheFolderOfItsField_data() {
            return [
                { tag: "folder", field: "folder", text: "/sub", start: "/sub" },
                { tag: "missing folder", field: "folder", text: "/sub/gone/deeper", start: "/sub" },
                { tag: "models file", field: "models", text: "/sub/models.plist", start: "/sub" },
                { tag: "missing models file", field: "models", text: "/sub/none.plist", start: "/sub" },
            ]
        }
        function test_browseStartsInTheFolderOfItsField(data) {
            const folder = lab.tempFolder()
            verify(lab.stage(folder, { "sub": "dir", "sub/models.plist": "file" }))
            const page = createTemporaryObject(pageComponent, stage)
            const field = data.field === "folder" ? page.folderField : page.modelsField
            const dialog = data.field === "folder" ? page.folderDialog : page.modelsDialog
            field.text = folder + data.text
            const buttons = findAll(page, item => item.text === "Browse…" && item.checkable !== undefined, [])
            compare(buttons.length, 2)
            mouseClick(buttons[data.field === "folder" ? 0 : 1])
            tryCompare(dialog, "visible", true)
            compare(String(dialog.currentFolder), "file://" + folder + data.start)
            dialog.reject()
        }

        function test_models() {
            const folder = lab.tempFolder()
            verify(lab.append(folder + "/models.plist", '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>a</key><array><string>iMac20,1</string><string>MacBookPro16,1</string></array></dict></plist>\n'))
            const page = createTemporaryObject(pageComponent, stage)
            page.modelsField.text = folder + "/models.plist"
            page.loadModels()
            compare(page.models.names, ["iMac20,1", "MacBookPro16,1"])
            page.models.setChecked("iMac20,1", true)
            compare(JSON.parse(page.recordText).models, ["iMac20,1"])
            page.models.setChecked("iMac20,1", false)
            compare(JSON.parse(page.recordText).models, undefined)
        }
    }
}
