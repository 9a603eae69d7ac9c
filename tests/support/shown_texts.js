// What a QML view shows as text, for the Qt Quick tests: every visible
// item under `root` that draws a `text` in a `textFormat` (Text, Label, the
// labels inside controls and delegates, TextEdit), as { item, text, format }.
.pragma library

function under(root) {
    const found = []
    const walk = item => {
        if (!item || !item.visible)
            return
        if (typeof item.text === "string" && item.text !== "" && item.textFormat !== undefined)
            found.push({ item: item, text: item.text, format: item.textFormat })
        for (let i = 0; i < item.children.length; ++i)
            walk(item.children[i])
    }
    walk(root)
    return found
}
