// corbel's Progress page and corbel-helper's status panel reading one
// status file (the path after "--"): every half second the fields each
// shows, "progress A|B|C" and "helper A|B|C".
import QtQuick
import Corbel
import CorbelHelper

Item {
    id: probe

    readonly property string path: {
        const all = Qt.application.arguments
        const at = all.indexOf("--")
        return at < 0 || at + 1 >= all.length ? "" : all[at + 1]
    }

    ProgressPage { id: page; width: 600; height: 400 }
    StatusPanel { id: panel; width: 600 }

    Component.onCompleted: {
        page.pathField.text = probe.path
        panel.statusPath = probe.path
    }

    Timer {
        interval: 500
        repeat: true
        running: true
        onTriggered: {
            console.info("progress " + page.fields.join("|"))
            console.info("helper " + panel.fields.join("|"))
        }
    }
}
