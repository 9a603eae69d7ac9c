import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion
import Corbel

// The administrator's console: the lab's machines live, workflow assembly,
// and this machine's own progress.
ApplicationWindow {
    id: window
    visible: true
    // Never larger than the screen's available area: a window past its
    // edge hides its bottom rows.
    width: Math.min(1100, Screen.desktopAvailableWidth)
    height: Math.min(680, Screen.desktopAvailableHeight)
    minimumWidth: 800
    minimumHeight: 500
    title: "Corbel"
    font.pixelSize: 14

    header: TabBar {
        id: tabs
        TabButton { text: qsTr("Monitor"); width: implicitWidth + 24 }
        TabButton { text: qsTr("Workflow"); width: implicitWidth + 24 }
        TabButton { text: qsTr("Progress"); width: implicitWidth + 24 }
    }

    StackLayout {
        anchors.fill: parent
        currentIndex: tabs.currentIndex

        MonitorPage { id: monitor }
        WorkflowPage { id: workflow }
        ProgressPage { id: progress }
    }

    Shortcut { sequence: "Ctrl+1"; onActivated: tabs.currentIndex = 0 }
    Shortcut { sequence: "Ctrl+2"; onActivated: tabs.currentIndex = 1 }
    Shortcut { sequence: "Ctrl+3"; onActivated: tabs.currentIndex = 2 }
    Shortcut {
        sequence: "Ctrl+F"
        onActivated: {
            tabs.currentIndex = 0
            monitor.focusFilter()
        }
    }
    Shortcut { sequence: "Ctrl+Q"; context: Qt.ApplicationShortcut; onActivated: Qt.quit() }
}
