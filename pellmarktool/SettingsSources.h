// Where a run's settings document comes from: the local settings file, the
// cache that an earlier run kept, or the server, chosen by precedence.
#pragma once

#include <optional>
#include <string>

#include "platform/plist.h"

namespace kit::pellmarktool {

class PellmarkTool;
class System;
struct Paths;

// What loading the settings gave: the document and where it came from, or
// why there is none.
struct Loaded {
    enum class Origin { none, localFile, cache, server };
    std::optional<kit::plist::Value> document;
    // The source that gave the document, or the last one tried.
    Origin origin = Origin::none;
    // Why the last source tried gave nothing, as reported; empty when a
    // document came or nothing was there to report.
    std::string whyNot;
    // The document was refused for what holding it would cost.
    bool tooLarge = false;
};

class SettingsSources {
  public:
    // A source's document and the open file it was read from, or why not
    // (in SettingsSources.cpp).
    struct Answer;

    // Messages go through `tool`, which also holds the server URL and the
    // ignore-cache flag.
    SettingsSources(PellmarkTool& tool, System& system, const Paths& paths);

    // One source, by precedence; a document with a non-zero "cacheExpires"
    // becomes the cache.
    Loaded loadSettings();

  private:
    Answer loadSettingsFromLocalPref();
    Answer loadSettingsFromCache();
    Answer loadSettingsFromServer();
    bool saveCacheFile(const Answer& answer);
    bool removeCacheFile();
    void verboseRemoveCacheFile();

    Answer readFromFile(const std::string& path, const std::string& source);
    Answer download(const std::string& url);
    Answer refusedURL();
    void reportCacheUse(int64_t expires);

    PellmarkTool& tool_;
    System& system_;
    const Paths& paths_;
};

}  // namespace kit::pellmarktool
