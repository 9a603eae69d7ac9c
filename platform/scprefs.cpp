/*
 * Keeps a machine's computer name and local host name in system files. The setters check a name
 * and stage it. commitChanges writes staged names to the machine-info file, the hosts file and the
 * hostname file. applyChanges then passes the committed host name to the kernel and to Avahi. Each
 * optional is cleared only after its step succeeds, so a failed commit or apply can simply be
 * called again. A per-client lock file keeps writers apart. The free functions parse and rewrite
 * file text without touching any file.
 */
#include "platform/scprefs.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/lockfile.h"
#include "platform/path.h"

namespace kit {
namespace {

// A trailing newline adds no empty last line: "a\n\nb\n" gives "a", "", "b", and empty text gives
// no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The key of an assignment line, or empty for comments and other lines.
std::string keyOf(const std::string& line) {
    // Leading blanks are skipped and blanks before '=' are trimmed, so "  NAME = x" gives "NAME".
    // Lines starting with '#' or ';' yield no key.
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '#' || line[i] == ';') return {};
    const size_t eq = line.find('=', i);
    if (eq == std::string::npos) return {};
    size_t end = eq;
    while (end > i && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    return line.substr(i, end - i);
}

// Follows shell-like rules. Text in single quotes is literal. Elsewhere, including inside double
// quotes, a backslash takes the next character as is. Example: "My \"Mac\"" in double quotes gives
// My "Mac". Trailing blanks are trimmed only when no quote is left open.
std::string unquote(const std::string& raw) {
    std::string out;
    size_t i = raw.find_first_not_of(" \t");
    if (i == std::string::npos) return out;
    char quote = 0;
    for (; i < raw.size(); ++i) {
        const char c = raw[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                out += c;
        } else if (c == '\\' && i + 1 < raw.size()) {
            out += raw[++i];
        } else if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                out += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else {
            out += c;
        }
    }
    if (!quote) {
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    }
    return out;
}

std::string quoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        // These four are the characters special inside shell double quotes. Escaping them lets
        // unquote read the value back unchanged.
        if (c == '"' || c == '\\' || c == '`' || c == '$') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The host name a file names: its first word, or empty.
std::string firstWord(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    // Stops at a blank or '#', so "myhost # main" gives "myhost".
    const size_t end = text.find_first_of(" \t\r\n#", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// /etc/hosts is small; a larger one is no hosts file to rewrite.
constexpr size_t kMaxHostsBytes = 1 << 20;

bool hasControlCharacter(const std::string& name) {
    // Bytes of 0x80 and above pass, so UTF-8 names are accepted.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Runs in a child process, so that a daemon that never answers cannot hold
// the caller beyond the time-out. Exit status: 0 set (or unchanged),
// 1 refused, 2 no daemon.
[[noreturn]] void avahiSetHostNameChild(const std::string& name) {
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (!poll) _exit(2);
    int error = 0;
    AvahiClient* client = avahi_client_new(
        avahi_simple_poll_get(poll), AvahiClientFlags(0),
        [](AvahiClient*, AvahiClientState, void*) {}, nullptr, &error);
    if (!client) _exit(2);
    const int result = avahi_client_set_host_name(client, name.c_str());
    // _exit skips the exit handlers and stdio flushes the forked copy inherited from the parent.
    _exit(result == AVAHI_OK || result == AVAHI_ERR_NO_CHANGE ? 0 : 1);
}

// False only when a daemon answered and refused the name.
bool applyAvahiHostName(const std::string& name, int timeoutMs) {
    // The child holds the write end of a pipe, so its end shows at once as
    // a hang-up on the read end, rather than at the next tick of a poll.
    int ends[2];
    // If the pipe or fork fails, this is treated like a missing daemon and counts as success.
    if (::pipe2(ends, O_CLOEXEC) != 0) return true;
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    const pid_t child = fork();
    if (child < 0) return true;
    if (child == 0) {
        // The child drops its copy of the read end and keeps the write end until it exits.
        readEnd = UniqueFd();
        avahiSetHostNameChild(name);
    }
    // The parent closes its own write end; otherwise a writer would stay open and no hang-up would
    // ever arrive.
    writeEnd = UniqueFd();
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    struct pollfd end = {readEnd.get(), POLLIN, 0};
    int ready;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The remaining time is recomputed after each EINTR, so retries stay within the deadline.
        // A negative remainder is clamped to 0.
        ready = ::poll(&end, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR) break;
    }
    readEnd = UniqueFd();
    // On a time-out (0) or a poll error (below 0), the child is killed. Either way it is then
    // reaped, so no zombie is left.
    if (ready <= 0) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return true;
    // Only exit status 1 gives false. Exit status 2, or a child killed by a signal, counts as
    // success.
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

class SystemConfigStore final : public ConfigStore {
  public:
    // For example, client "net" with lockFolder "/run/lock" gives "/run/lock/net.scprefs.lock".
    SystemConfigStore(const std::string& client, const ConfigStorePaths& paths)
        : paths_(paths), lockPath_(paths.lockFolder + "/" + client + ".scprefs.lock") {}

    bool lock(bool wait) override {
        // Locking a store that already holds its lock returns false. Without wait, LOCK_NB makes
        // the call fail at once if another process holds the lock.
        if (lock_) return false;
        UniqueFd fd = openLockFile(lockPath_);
        if (!fd || !lockFile(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB))) return false;
        lock_ = std::move(fd);
        // Only holders of this lock write these files: temporary files of
        // theirs found now are what a killed run left.
        for (const std::string* path : {&paths_.machineInfo, &paths_.hostname, &paths_.hosts})
            removeStaleTemporaries(pathFolder(*path), {pathBaseName(*path)});
        return true;
    }

    bool setComputerName(const std::string& name) override {
        if (hasControlCharacter(name)) return false;
        // The name is only staged; nothing is written until commitChanges.
        computerName_ = name;
        return true;
    }

    bool setLocalHostName(const std::string& name) override {
        if (!isDNSLabel(name)) return false;
        localHostName_ = name;
        return true;
    }

    bool commitChanges() override {
        bool ok = true;
        if (computerName_) {
            struct stat st {};
            const bool exists = ::stat(paths_.machineInfo.c_str(), &st) == 0;
            // A missing machine-info file counts as empty, so it is created holding just the
            // assignment. A file that exists but cannot be read fails the commit instead of being
            // overwritten.
            std::optional<std::string> old =
                exists ? readWholeFile(paths_.machineInfo) : std::optional<std::string>("");
            if (old &&
                writeFileAtomically(paths_.machineInfo, withPrettyHostname(*old, *computerName_)))
                computerName_.reset();
            else
                ok = false;
        }
        // A hosts file that cannot be rewritten (a mount of its own, say)
        // fails the commit but never keeps the host name from being set.
        if (localHostName_ && !commitHosts(*localHostName_)) ok = false;
        if (localHostName_) {
            if (writeFileAtomically(paths_.hostname, *localHostName_ + "\n")) {
                // The committed name waits for applyChanges; the staged one is cleared so a later
                // commit does not write it again.
                committedHostName_ = std::move(localHostName_);
                localHostName_.reset();
            } else {
                ok = false;
            }
        }
        return ok;
    }

    bool applyChanges() override {
        // Nothing has been committed since the last successful apply.
        if (!committedHostName_) return true;
        const std::string name = *committedHostName_;
        bool ok = true;
        if (paths_.applyKernel && ::sethostname(name.data(), name.size()) != 0) ok = false;
        if (paths_.applyAvahi && !applyAvahiHostName(name, paths_.avahiTimeoutMs)) ok = false;
        // On any failure the name is kept, and a retry repeats both steps.
        if (ok) committedHostName_.reset();
        return ok;
    }

    bool unlock() override {
        if (!lock_) return false;
        // The fd is closed even when the unlock call fails.
        const bool ok = ::flock(lock_.get(), LOCK_UN) == 0;
        lock_ = UniqueFd();
        return ok;
    }

  private:
    // Renames the old local host name on the 127.0.1.1 line of /etc/hosts,
    // the line that makes the host name resolve; a file that does not name
    // it is left alone.
    bool commitHosts(const std::string& name) {
        std::string old;
        if (const auto text = readWholeFile(paths_.hostname)) old = firstWord(*text);
        if (old.empty()) {
            char kernel[256] = {};
            // Reading at most 255 bytes into the zeroed buffer keeps it terminated.
            if (::gethostname(kernel, sizeof kernel - 1) == 0) old = kernel;
        }
        if (old.empty() || old == name) return true;
        const int fd = ::open(paths_.hosts.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A missing hosts file is success; any other open error fails. O_NONBLOCK keeps a FIFO
        // from blocking the open, and S_ISREG then rejects it.
        if (fd < 0) return errno == ENOENT;
        const UniqueFd owner(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        const auto text = readAll(fd, kMaxHostsBytes);
        if (!text) return false;
        const auto renamed = withHostName(*text, old, name);
        if (!renamed) return true;
        // A link stays a link: its target is replaced, keeping its mode.
        std::string target = paths_.hosts;
        if (char* real = ::realpath(paths_.hosts.c_str(), nullptr)) {
            target = real;
            ::free(real);
        }
        // If realpath fails, the path is written as given.
        return writeFileAtomically(target, *renamed);
    }

    ConfigStorePaths paths_;
    std::string lockPath_;
    UniqueFd lock_;
    std::optional<std::string> computerName_;
    std::optional<std::string> localHostName_;
    std::optional<std::string> committedHostName_;
};

}  // namespace

std::unique_ptr<ConfigStore> openConfigStore(const std::string& client,
                                             const ConfigStorePaths& paths) {
    return std::make_unique<SystemConfigStore>(client, paths);
}

bool isDNSLabel(const std::string& name) {
    // Accepts 1 to 63 ASCII letters, digits or hyphens, with no hyphen at either end: "my-mac"
    // passes, "-mac" and "my_mac" do not.
    if (name.empty() || name.size() > 63) return false;
    if (name.front() == '-' || name.back() == '-') return false;
    for (unsigned char c : name) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> prettyHostname(const std::string& machineInfo) {
    // The first PRETTY_HOSTNAME line wins, and its value is everything after the first '='. An
    // absent key gives nullopt; an empty value gives "".
    for (const std::string& line : splitLines(machineInfo)) {
        if (keyOf(line) != "PRETTY_HOSTNAME") continue;
        return unquote(line.substr(line.find('=') + 1));
    }
    return std::nullopt;
}

std::optional<std::string> withHostName(const std::string& hosts, const std::string& oldName,
                                        const std::string& newName) {
    std::string out;
    bool changed = false;
    size_t start = 0;
    while (start < hosts.size()) {
        size_t end = hosts.find('\n', start);
        // end includes the newline, so the output keeps the file's line breaks.
        end = end == std::string::npos ? hosts.size() : end + 1;
        const std::string_view line(hosts.data() + start, end - start);
        start = end;
        // The words before any comment, each with its place in the line.
        const size_t comment = line.find('#');
        const std::string_view fields = line.substr(0, comment);
        std::vector<std::pair<size_t, size_t>> words;
        for (size_t i = 0; i < fields.size();) {
            i = fields.find_first_not_of(" \t\r\n", i);
            if (i == std::string_view::npos) break;
            size_t j = fields.find_first_of(" \t\r\n", i);
            if (j == std::string_view::npos) j = fields.size();
            words.emplace_back(i, j - i);
            i = j;
        }
        if (words.empty() || fields.substr(words[0].first, words[0].second) != "127.0.1.1") {
            out += line;
            continue;
        }
        size_t copied = 0;
        for (size_t w = 1; w < words.size(); ++w) {
            const auto [at, length] = words[w];
            if (!equalIgnoringCase(fields.substr(at, length), oldName)) continue;
            out += line.substr(copied, at - copied);
            out += newName;
            copied = at + length;
            changed = true;
        }
        // Copies the rest of the line after the last replaced word, including any comment and the
        // newline.
        out += line.substr(copied);
    }
    if (!changed) return std::nullopt;
    return out;
}

// The first PRETTY_HOSTNAME line is replaced in place, later ones are dropped, and an assignment
// is appended when there was none. Every line ends with a newline: "A=1\nPRETTY_HOSTNAME=x" with
// My Mac gives "A=1\nPRETTY_HOSTNAME=\"My Mac\"\n".
std::string withPrettyHostname(const std::string& machineInfo, const std::string& name) {
    const std::string assignment = "PRETTY_HOSTNAME=" + quoted(name);
    std::string out;
    bool placed = false;
    for (const std::string& line : splitLines(machineInfo)) {
        if (keyOf(line) == "PRETTY_HOSTNAME") {
            // A repeated key would override ours; keep only the one we write.
            if (placed) continue;
            out += assignment;
            placed = true;
        } else {
            out += line;
        }
        out += '\n';
    }
    if (!placed) out += assignment + "\n";
    return out;
}

}  // namespace kit
