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

// "14:02:11", or "" for no time.
function clock(when) {
    return when && !isNaN(when.getTime()) ? Qt.formatTime(when, "HH:mm:ss") : ""
}
