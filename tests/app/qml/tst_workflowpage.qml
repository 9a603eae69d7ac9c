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
