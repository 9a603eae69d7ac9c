// A browser's list and tables as the test peers write them to their state
// file: "list KEY", "server KEY\tk=v...", "txt KEY\tk=v...", or "empty".
// Control characters and backslashes are written as \xHH, so that each
// entry stays on one line.
#pragma once

#include <cstdio>
#include <string>

#include "bonjour/mdns.h"

namespace kit::test {

inline std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

inline std::string renderBrowserState(mdnsBrowser& browser) {
    std::string text;
    for (const auto& s : browser.services()) text += "list " + escaped(serviceKey(*s)) + "\n";
    auto table = [&](const char* kind, const mdnsBrowser::Table& entries) {
        for (const auto& [key, entry] : entries) {
            text += std::string(kind) + " " + escaped(key);
            for (const auto& [k, v] : entry) text += "\t" + escaped(k) + "=" + escaped(v);
            text += "\n";
        }
    };
    table("server", browser.getServers());
    if (auto* txt = browser.getServersTXT()) table("txt", *txt);
    return text.empty() ? "empty\n" : text;
}

}  // namespace kit::test
