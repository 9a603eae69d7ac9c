// The browsers of the monitor's unicast domains (an Instantiator of
// MdnsBrowser), read by the domain views.
.pragma library

// The browser of `domain`, or null.
function of(browsers, domain) {
    if (!browsers)
        return null
    for (let i = 0; i < browsers.count; ++i) {
        const b = browsers.objectAt(i)
        if (b && b.domain === domain)
            return b
    }
    return null
}

// Every browser whose domain cannot be followed.
function troubled(browsers) {
    const found = []
    if (!browsers)
        return found
    for (let i = 0; i < browsers.count; ++i) {
        const b = browsers.objectAt(i)
        if (b && b.trouble)
            found.push(b)
    }
    return found
}

// What `browser` knows it does not show, one text a reason; empty when
// it shows every machine it was told of.
function shortfalls(browser) {
    const found = []
    if (!browser)
        return found
    const n = browser.missingCount
    if (n === 1)
        found.push(qsTr("1 machine listed but not resolved"))
    else if (n > 1)
        found.push(qsTr("%1 machines listed but not resolved").arg(n))
    if (browser.cacheFull)
        found.push(qsTr("the daemon's cache is full (cache-entries-max): machines may be missing"))
    if (browser.objectsRefused)
        found.push(qsTr("the daemon refused browsers (objects-per-client-max): machines may be missing"))
    return found
}

// "14:02:11", or "" for no time.
function clock(when) {
    return when && !isNaN(when.getTime()) ? Qt.formatTime(when, "HH:mm:ss") : ""
}
