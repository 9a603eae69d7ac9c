// The system configuration store: the computer name (PRETTY_HOSTNAME of
// /etc/machine-info) and the local host name (/etc/hostname, and the
// 127.0.1.1 line of /etc/hosts that names it), changed through one locked
// handle, committed and then put into effect.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kit {

// One handle on the store. Every call reports success; a failed call
// leaves the handle usable for the next one.
class ConfigStore {
  public:
    virtual ~ConfigStore() = default;
    virtual bool lock(bool wait) = 0;
    virtual bool setComputerName(const std::string& name) = 0;
    virtual bool setLocalHostName(const std::string& name) = 0;
    virtual bool commitChanges() = 0;
    virtual bool applyChanges() = 0;
    virtual bool unlock() = 0;
};

struct ConfigStorePaths {
    std::string machineInfo = "/etc/machine-info";
    std::string hostname = "/etc/hostname";
    // Its 127.0.1.1 line follows the local host name where it names the old one.
    std::string hosts = "/etc/hosts";
    // The lock file is "<lockFolder>/<client>.scprefs.lock".
    std::string lockFolder = "/run/lock";
    // Putting the host name into effect: the kernel's (sethostname) and the
    // mDNS daemon's, when one answers on the system bus.
    bool applyKernel = true;
    bool applyAvahi = true;
    int avahiTimeoutMs = 2000;
};

std::unique_ptr<ConfigStore> openConfigStore(const std::string& client,
                                             const ConfigStorePaths& paths = {});

// 1 to 63 letters, digits and hyphens, no hyphen at either end.
bool isDNSLabel(const std::string& name);

// The value of PRETTY_HOSTNAME in a machine-info text, unquoted.
std::optional<std::string> prettyHostname(const std::string& machineInfo);

// `machineInfo` with PRETTY_HOSTNAME set to `name` and every other line kept.
std::string withPrettyHostname(const std::string& machineInfo, const std::string& name);

// `hosts` (an /etc/hosts text) with every name `oldName` on its 127.0.1.1
// lines replaced by `newName`: whole names only, comments and every other
// line and all spacing kept. Nothing when no such name is there.
std::optional<std::string> withHostName(const std::string& hosts, const std::string& oldName,
                                        const std::string& newName);

}  // namespace kit
