// The machine settings tool: finds this computer's record in a settings
// document by its hardware address and applies it.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pellmarktool/SettingsSources.h"
#include "platform/file.h"
#include "platform/plist.h"
#include "platform/scprefs.h"

namespace kit::pellmarktool {

inline constexpr const char* version = "0.1a5";

// The fixed files of the tool; tests point them elsewhere.
struct Paths {
    std::string pmkPrefFile = "/Library/Preferences/com.tarnwick.pellmark.plist";
    std::string ardPrefFile = "/Library/Preferences/com.apple.RemoteDesktop.plist";
    std::string localFile = "/Library/Preferences/com.tarnwick.pellmark.pmk";
    std::string cacheFile = "/Library/Caches/com.tarnwick.cachedsettings.pmk";
    // Where a download goes when the cache's folder cannot take it.
    std::string tmpFolder = "/tmp";
    // Held shared by every run; the run that gets it alone removes what
    // killed runs left behind.
    std::string runLock = "/run/lock/PellmarkTool.run.lock";
};

// The operating-system facilities the tool uses. The defaults are this
// system's own; unit tests override them.
class System {
  public:
    virtual ~System() = default;
    // The interface listing filtered for "ether" (empty when there is none).
    virtual std::string interfaceListing();
    // The registry listing filtered for "serial-number".
    virtual std::string registryListing();
    // Writes the resource at `url` to the open file `fd`; false on any
    // failure, with a one-line reason in `error`.
    virtual bool fetch(const std::string& url, int fd, std::string* error);
    // The file that a "file" URL names, read in place rather than copied.
    virtual std::optional<std::string> localPath(const std::string& url);
    virtual std::unique_ptr<kit::ConfigStore> openStore(const std::string& client);
    virtual void systemLog(std::string_view line);
    // A message of several lines whose line feeds are the program's own.
    virtual void systemLogLines(std::string_view message);
    // Takes the settings document once a run is done with it; this one
    // frees it. The process may keep it instead when it ends soon anyway.
    virtual void handOver(kit::plist::Value document);
};

class PellmarkTool {
  public:
    // Messages go to `out`, reasons for failure to `err`.
    PellmarkTool(std::FILE* out, std::FILE* err, System& system, Paths paths = {});
    ~PellmarkTool();

    // Fields and their accessors.
    const std::optional<std::string>& serverURL() const { return _serverURL; }
    void setURL(const std::optional<std::string>& text);
    // A URL text that setURL refused, named when no document comes.
    const std::optional<std::string>& refusedURL() const { return refusedURL_; }
    const std::optional<std::string>& serial() const { return _serial; }
    void setSerial(const std::optional<std::string>& serial);
    const std::optional<std::string>& MACAddress() const { return _macAddress; }
    void setMACAddress(const std::optional<std::string>& address);
    bool ignoreCache() const { return _ignoreCache; }
    void setIgnoreCache(bool flag) { _ignoreCache = flag; }
    void setDebug(bool flag) { _debug = flag; }
    void setVerbose(bool flag) { _verbose = flag; }

    void debug(std::string_view message);
    void verbose(std::string_view message);
    // One line on standard error: why the run could not do what it was asked.
    void report(std::string_view message);

    std::string getMACAddress();
    static std::string macAddressFromListing(const std::string& listing);
    static bool MACAddressMatches(const std::string& a, const std::string& b);
    std::string getSerialNum();

    // The settings document, a property list whose top level is a
    // dictionary, from one source (SettingsSources).
    Loaded loadSettings();
    // What of a document's "map" the reader may leave out: the records this
    // run could never apply, when no message is to tell of them; nothing in
    // verbose and debug mode, which tell of every record.
    std::optional<kit::plist::Pruning> recordPruning() const;

    // Names in the system configuration store.
    void setComputerName(const std::optional<std::string>& computerName,
                         const std::optional<std::string>& rendezvousName);
    void _setComputerName(const std::string& name, kit::ConfigStore& store);
    void _setRendezvousName(const std::string& name, kit::ConfigStore& store);
    static std::optional<std::string> cleanupRendezvousName(const std::optional<std::string>& name);

    // One settings run; its exit status.
    int begin();

    const Paths& paths() const { return paths_; }

  private:
    // The steps of a run.
    int applySettings();
    void readServerURLPreference();
    std::optional<kit::plist::Value> readRemoteDesktopFile(kit::plist::Format& format);
    void debugSources(const std::optional<kit::plist::Value>& settings);
    bool applyRecords(const kit::plist::Value& settings, kit::plist::Format ardFormat,
                      kit::plist::Dict& fields);
    const kit::plist::Dict* comparableRecord(const kit::plist::Value& item, size_t index);
    void applyRecord(const kit::plist::Dict& record, kit::plist::Dict& fields);
    void serialAsTextOne(kit::plist::Dict& fields);
    int writeRemoteDesktopFile(const kit::plist::Value& fields, kit::plist::Format format);
    void writeLine(std::string_view prefix, std::string_view message);
    void debugForm(std::string_view label, const kit::plist::Value& value);
    void removeLeftovers();

    // The run lock, held until the process ends.
    kit::UniqueFd runLock_;
    std::optional<std::string> refusedURL_;

    std::optional<std::string> _serverURL;
    std::optional<std::string> _serial;
    std::optional<std::string> _macAddress;
    bool _verbose = false;
    bool _debug = false;
    bool _ignoreCache = false;

    std::FILE* out_;
    std::FILE* err_;
    System& system_;
    Paths paths_;
};

void usage(std::FILE* out);
void printVersion(std::FILE* out);

// The command line: options, then one settings run; the exit status.
int run(int argc, char** argv, System& system, const Paths& paths, std::FILE* out, std::FILE* err);

}  // namespace kit::pellmarktool
