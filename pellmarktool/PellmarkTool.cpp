#include "pellmarktool/PellmarkTool.h"

#include <getopt.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "pellmarktool/Download.h"
#include "pellmarktool/TextForm.h"
#include "pellmarktool/XSSerialNumber.h"
#include "pellmarktool/XSStringAdditions.h"
#include "platform/fetch.h"
#include "platform/file.h"
#include "platform/lockfile.h"
#include "platform/log.h"
#include "platform/netif.h"
#include "platform/path.h"
#include "platform/serial.h"
#include "platform/text.h"

namespace kit::pellmarktool {
namespace {

using kit::plist::Dict;
using kit::plist::ReadError;
using kit::plist::Value;

constexpr const char* clientName = "PellmarkTool";

const char* const MACAddrKey = "MAC";
const char* const serialNumKey = "Serial#";
const char* const computerNameKey = "Computer Name";
const char* const rendezvousNameKey = "Rendezvous Name";
const char* const text1Key = "Text1";
const char* const text2Key = "Text2";
const char* const text3Key = "Text3";
const char* const text4Key = "Text4";

const std::vector<std::string> badCharArray = {
    ":", ";", "'", "\"", "]", "[", "}", "{", "/", "?", ".", ">", ",", "<", "\\", "|",
    "=", "+", "_", ")",  "(", "*", "&", "^", "%", "$", "#", "@", "!", "`", "~"};

// Nothing at `path`, not even something that cannot be read.
bool absent(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The property list at `path` when its top level is a dictionary.
std::optional<Value> readDictionary(const std::string& path) {
    auto value = kit::plist::readFile(path);
    if (!value || !value->dict()) return std::nullopt;
    return value;
}

// Every ":" and every " " of an address taken out, into `out`, whose room
// is reused from record to record.
void removeSeparators(std::string_view address, std::string& out) {
    out.clear();
    for (const char c : address)
        if (c != ':' && c != ' ') out += c;
}

// Two addresses without separators: equal, or equal but for one line feed
// that ends the longer one.
bool sameBareAddress(std::string_view first, std::string_view second) {
    const auto plusLineFeed = [](std::string_view longer, std::string_view shorter) {
        return longer.size() == shorter.size() + 1 && longer.back() == '\n' &&
               caseInsensitiveEqual(longer.substr(0, shorter.size()), shorter);
    };
    return caseInsensitiveEqual(first, second) || plusLineFeed(second, first) ||
           plusLineFeed(first, second);
}

// Why a record cannot be used, or nothing when its kinds are right.
std::optional<std::string> kindProblem(const Dict& record) {
    for (const auto& [key, value] : record) {
        if (value.string()) continue;
        for (const char* known : {MACAddrKey, serialNumKey, computerNameKey, rendezvousNameKey,
                                  text2Key, text3Key, text4Key})
            if (key == known) return "\"" + key + "\" is not a text";
    }
    return std::nullopt;
}

// Why a record's texts for the Remote Desktop file cannot go there in
// `format`, or nothing: a binary document can hold texts (control
// characters) that the XML form of the file cannot carry.
std::optional<std::string> carryProblem(const Dict& record, kit::plist::Format format) {
    for (const char* key : {serialNumKey, text2Key, text3Key, text4Key}) {
        const Value* value = record.find(key);
        if (!value) continue;
        const auto back =
            kit::plist::parse(format == kit::plist::Format::Binary ? kit::plist::toBinary(*value)
                                                                   : kit::plist::toXML(*value));
        if (!back || !back->string() || *back->string() != *value->string())
            return "\"" + std::string(key) +
                   "\" holds a character that a property list cannot carry";
    }
    return std::nullopt;
}

// The system's reason at the end of a file error, without the paths.
std::string lastReason(const std::string& error) {
    const size_t colon = error.rfind(": ");
    return colon == std::string::npos ? error : error.substr(colon + 2);
}

}  // namespace

// ---- The operating-system facilities ----

std::string System::interfaceListing() { return kit::interfaceListing().value_or(""); }

std::string System::registryListing() { return kit::registryListing(); }

bool System::fetch(const std::string& url, int fd, std::string* error) {
    return kit::fetchURLToFile(url, fd, {}, error);
}

std::optional<std::string> System::localPath(const std::string& url) {
    return kit::localPathOfURL(url);
}

std::unique_ptr<kit::ConfigStore> System::openStore(const std::string& client) {
    return kit::openConfigStore(client);
}

void System::systemLog(std::string_view line) { kit::systemLog(line); }

void System::systemLogLines(std::string_view message) { kit::systemLogLines(message); }

void System::handOver(kit::plist::Value document) {
    const Value gone = std::move(document);  // freed here
}

// ---- The tool object ----

PellmarkTool::PellmarkTool(std::FILE* out, std::FILE* err, System& system, Paths paths)
    : out_(out), err_(err), system_(system), paths_(std::move(paths)) {}

PellmarkTool::~PellmarkTool() = default;

void PellmarkTool::setURL(const std::optional<std::string>& text) {
    if (!text || !kit::isAbsoluteURL(*text)) {
        _serverURL.reset();
        refusedURL_ = text;
        return;
    }
    refusedURL_.reset();
    if (_serverURL != text) _serverURL = text;
}

void PellmarkTool::setSerial(const std::optional<std::string>& serial) {
    _serial = serial;
    debug("-[PellmarkTool setSerial:] " + orAbsent(_serial));
}

void PellmarkTool::setMACAddress(const std::optional<std::string>& address) {
    _macAddress = address;
    debug("-[PellmarkTool setMACAddress:]  " + orAbsent(_macAddress));
}

void PellmarkTool::writeLine(std::string_view prefix, std::string_view message) {
    std::string line;
    line.reserve(prefix.size() + message.size() + 1);
    line.append(prefix).append(message) += '\n';
    std::fwrite(line.data(), 1, line.size(), out_);
}

// Messages carry values from documents, file names and arguments: their
// control characters are escaped, so that no value can start a line of its
// own, on standard output or in the log.
void PellmarkTool::debug(std::string_view message) {
    if (!_debug) return;
    // Keeps the log line and the output line in the order they are made.
    std::fflush(out_);
    const std::string text = kit::printable(message);
    system_.systemLog("debug: " + text);
    writeLine("debug: ", text);
}

void PellmarkTool::verbose(std::string_view message) {
    if (!_verbose) return;
    const std::string text = kit::printable(message);
    if (_debug) {
        std::fflush(out_);
        system_.systemLog("verbose: " + text);
        writeLine("verbose: ", text);
    } else {
        writeLine("", text);
    }
}

// A debug message of several lines: the text form of a value, whose own
// texts are escaped there, so that only its layout breaks lines.
void PellmarkTool::debugForm(std::string_view label, const Value& value) {
    if (!_debug) return;
    std::fflush(out_);
    std::string text(label);
    text += textForm(value);
    system_.systemLogLines("debug: " + text);
    writeLine("debug: ", text);
}

void PellmarkTool::report(std::string_view message) {
    std::fflush(out_);
    const std::string line = "PellmarkTool: " + kit::printable(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), err_);
    std::fflush(err_);
}

std::string PellmarkTool::macAddressFromListing(const std::string& listing) {
    // Drops the label before the first blank, then every blank.
    std::string joined;
    const size_t first = listing.find(' ');
    if (first != std::string::npos) joined = stringByRemovingString(listing.substr(first + 1), " ");
    return stringByRemovingString(stringByRemovingString(joined, ":"), "\n");
}

std::string PellmarkTool::getMACAddress() {
    return macAddressFromListing(system_.interfaceListing());
}

bool PellmarkTool::MACAddressMatches(const std::string& a, const std::string& b) {
    std::string first, second;
    removeSeparators(a, first);
    removeSeparators(b, second);
    return sameBareAddress(first, second);
}

std::string PellmarkTool::getSerialNum() {
    return XSSerialNumber::getSerialNum(system_.registryListing(),
                                        [this](std::string_view line) { system_.systemLog(line); });
}

// ---- Settings sources and cache ----

Loaded PellmarkTool::loadSettings() {
    return SettingsSources(*this, system_, paths_).loadSettings();
}

// Only a dictionary whose "MAC" is this computer's address can be applied;
// every other record is skipped, silently but in verbose mode.
std::optional<kit::plist::Pruning> PellmarkTool::recordPruning() const {
    if (_verbose || _debug || !_macAddress) return std::nullopt;
    // Asked for every record: this address is made bare once, and the
    // room for each record's is reused.
    std::string mine;
    removeSeparators(*_macAddress, mine);
    return kit::plist::Pruning{
        "map", [mine = std::move(mine), address = std::string()](const Value& item) mutable {
            const Dict* record = item.dict();
            const Value* mac = record ? record->find(MACAddrKey) : nullptr;
            if (!mac || !mac->string()) return false;
            removeSeparators(*mac->string(), address);
            return sameBareAddress(address, mine);
        }};
}

// ---- Names ----

void PellmarkTool::setComputerName(const std::optional<std::string>& computerName,
                                   const std::optional<std::string>& rendezvousName) {
    debug("-[PellmarkTool setComputerName:rendezvousName:] creating scprefs");
    const std::unique_ptr<kit::ConfigStore> store = system_.openStore(clientName);
    if (!store->lock(true)) verbose("could not obtain lock on scpreferences");
    if (computerName && !computerName->empty()) _setComputerName(*computerName, *store);
    if (rendezvousName && !rendezvousName->empty()) _setRendezvousName(*rendezvousName, *store);
    if (!store->commitChanges())
        verbose("Could not commit changes to scpreferences. Ensure you have admin privs.");
    if (!store->applyChanges())
        verbose("Could not apply changes to scpreferences. Ensure you have admin privs.");
    if (!store->unlock())
        verbose("Could not close lock on scpreferences. Ensure you have admin privs.");
}

void PellmarkTool::_setComputerName(const std::string& name, kit::ConfigStore& store) {
    if (!store.setComputerName(name))
        verbose("-[PellmarkTool _setComputerName:scPref:] Could not set computer name to: " + name +
                ". Ensure you have admin privs.");
}

void PellmarkTool::_setRendezvousName(const std::string& name, kit::ConfigStore& store) {
    if (!store.setLocalHostName(name))
        verbose("-[PellmarkTool _setRendezvousName:scPref:] Could not set rendezvous name to: " +
                name + ". Ensure you have admin privs.");
}

std::optional<std::string> PellmarkTool::cleanupRendezvousName(
    const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    return lowercaseString(stringByRemovingStringsInArray(*name, badCharArray));
}

// ---- The settings run ----

int PellmarkTool::begin() {
    removeLeftovers();
    return applySettings();
}

void PellmarkTool::removeLeftovers() {
    kit::UniqueFd lock = kit::openLockFile(paths_.runLock);
    if (!lock) return;
    // Every live run holds the lock shared, so the run that has it alone
    // knows that every temporary file is a leftover.
    if (kit::lockFile(lock.get(), LOCK_EX | LOCK_NB)) {
        const std::string cacheFolder = kit::pathFolder(paths_.cacheFile);
        // "PellmarkTool.cache" named the copies of earlier versions.
        kit::removeStaleTemporaries(
            cacheFolder, {downloadName, "PellmarkTool.cache", kit::pathBaseName(paths_.cacheFile)});
        kit::removeStaleTemporaries(kit::pathFolder(paths_.ardPrefFile),
                                    {kit::pathBaseName(paths_.ardPrefFile)});
        kit::removeStaleTemporaries(paths_.tmpFolder, {downloadName});
    }
    kit::lockFile(lock.get(), LOCK_SH | LOCK_NB);
    runLock_ = std::move(lock);
}

int PellmarkTool::applySettings() {
    readServerURLPreference();
    setMACAddress(getMACAddress());
    if (!_macAddress || _macAddress->empty()) return 0;

    kit::plist::Format ardFormat = kit::plist::Format::XML;
    std::optional<Value> ard = readRemoteDesktopFile(ardFormat);
    const bool ardReadable = ard.has_value();
    Loaded settings = loadSettings();
    debugSources(settings.document);
    // Without a document where a server was named (or one refused for its
    // size) the run changes nothing: the serial number below stands in for
    // a record that a document lacks, never for what an earlier run set.
    // The reason has been given.
    if (!settings.document && (settings.tooLarge || _serverURL || refusedURL_)) return 1;

    Value ardFields = ard ? std::move(*ard) : Value(Dict{});
    Dict& fields = *ardFields.dict();
    setSerial(getSerialNum());
    const bool matchFound =
        settings.document && applyRecords(*settings.document, ardFormat, fields);
    if (settings.document) system_.handOver(std::move(*settings.document));
    if (!matchFound) serialAsTextOne(fields);

    if (!ardReadable) return 1;  // reported when it was read
    return writeRemoteDesktopFile(ardFields, ardFormat);
}

void PellmarkTool::readServerURLPreference() {
    if (_serverURL) return;
    const auto prefs = readDictionary(paths_.pmkPrefFile);
    const Value* url = prefs ? prefs->dict()->find("serverURL") : nullptr;
    if (url && url->string()) setURL(*url->string());
}

// The Remote Desktop file, every key it holds, and its form; an empty
// dictionary when there is no file. A file that is there but cannot be read
// gives nothing and is reported: it must be left as it is, never replaced
// by one that holds only the fields of this run.
std::optional<Value> PellmarkTool::readRemoteDesktopFile(kit::plist::Format& format) {
    const std::string& path = paths_.ardPrefFile;
    ReadError error;
    std::optional<Value> ard = kit::plist::readFile(path, &error, &format);
    if (ard && !ard->dict()) {
        ard.reset();
        error.message = path + ": top level is not a dictionary";
    }
    if (ard) return ard;
    if (absent(path)) return Value(Dict{});
    report("cannot read " + path + ": " + kit::withoutPath(error.message, path));
    return std::nullopt;
}

void PellmarkTool::debugSources(const std::optional<Value>& settings) {
    debug("serverurl:" + orAbsent(_serverURL));
    if (settings)
        debugForm("settings:", *settings);
    else
        debug("settings:" + std::string(absentText));
}

// Applies every record of the document's "map" whose address is this
// computer's, in turn; whether one was.
bool PellmarkTool::applyRecords(const Value& settings, kit::plist::Format ardFormat, Dict& fields) {
    const Value* map = settings.dict()->find("map");
    if (!map) return false;
    if (!map->array()) {
        verbose("ignoring \"map\": not a list of records");
        return false;
    }
    bool matchFound = false;
    const kit::plist::Array& records = *map->array();
    std::string address;
    for (size_t index = 0; index < records.size(); ++index) {
        const Dict* record = comparableRecord(records[index], index);
        if (!record) continue;
        removeSeparators(*record->find(MACAddrKey)->string(), address);
        if (_verbose) verbose("comparing " + *_macAddress + " to " + address);
        if (!MACAddressMatches(address, *_macAddress)) continue;
        if (const auto problem = carryProblem(*record, ardFormat)) {
            verbose("skipping map item " + std::to_string(index) + ": " + *problem);
            continue;
        }
        applyRecord(*record, fields);
        matchFound = true;
    }
    return matchFound;
}

// The map item at `index` when it is a record to compare: a dictionary with
// "MAC" whose known keys hold texts. Others are skipped, said in verbose
// mode but for empty records and those without "MAC".
const Dict* PellmarkTool::comparableRecord(const Value& item, size_t index) {
    const Dict* record = item.dict();
    if (!record) {
        verbose("skipping map item " + std::to_string(index) + ": not a dictionary");
        return nullptr;
    }
    if (record->empty() || !record->find(MACAddrKey)) return nullptr;
    if (const auto problem = kindProblem(*record)) {
        verbose("skipping map item " + std::to_string(index) + ": " + *problem);
        return nullptr;
    }
    return record;
}

void PellmarkTool::applyRecord(const Dict& record, Dict& fields) {
    verbose("match found");
    verbose("setting text 1");
    if (const Value* serial = record.find(serialNumKey))
        fields.set(text1Key, *serial->string());
    else if (_serial)
        fields.set(text1Key, *_serial);

    const Value* computerName = record.find(computerNameKey);
    const Value* rendezvousName = record.find(rendezvousNameKey);
    if (computerName || rendezvousName) {
        verbose("setting computer and rendezvous name");
        const auto text = [](const Value* value) {
            return value ? std::optional<std::string>(*value->string()) : std::nullopt;
        };
        setComputerName(text(computerName), cleanupRendezvousName(text(rendezvousName)));
    }

    const char* const textKeys[] = {text2Key, text3Key, text4Key};
    for (int n = 0; n < 3; ++n) {
        const Value* text = record.find(textKeys[n]);
        if (!text) continue;
        verbose("setting text " + std::to_string(n + 2));
        if (!text->string()->empty()) fields.set(textKeys[n], *text->string());
    }
}

void PellmarkTool::serialAsTextOne(Dict& fields) {
    verbose("No match found.");
    if (_serial) {
        verbose("setting text 1 to serial: " + *_serial);
        fields.set(text1Key, *_serial);
    } else {
        verbose("Local serial number not found");
    }
}

int PellmarkTool::writeRemoteDesktopFile(const Value& fields, kit::plist::Format format) {
    debugForm("writing ard pref file: ", fields);
    std::string error;
    // A dictionary that the file's form cannot carry is refused: the old
    // file stays.
    if (!kit::plist::writeFile(paths_.ardPrefFile, fields, &error, format)) {
        report("cannot write " + paths_.ardPrefFile + ": " + lastReason(error));
        return 1;
    }
    return 0;
}

// ---- The command line ----

void printVersion(std::FILE* out) { std::fprintf(out, "PellmarkTool: version %s\n", version); }

void usage(std::FILE* out) {
    std::fputs(
        "Usage: PellmarkTool [-dhivV] [-u <URL>]\n"
        "       -d Debug operation mode\n"
        "       -h Print this usage statement and exit\n"
        "       -i Ignore cached server file if there is one. Will also ignore local "
        "preference file if there is one. This will ensure that the latest version of the "
        "server file specified with the -u option is downloaded and used.\n"
        "       -m Print local system's MAC address and exit\n"
        "       -s Print local system's serial number and exit\n"
        "       -u <URL> Location of .pmk file saved from PellmarkSetup app\n\n"
        "       -v Print PellmarkTool version information and exit\n"
        "       -V Verbose operation mode\n",
        out);
    printVersion(out);
}

namespace {

// A fact printed as it is, never as a format.
void printLine(std::FILE* out, std::string text) {
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

int run(int argc, char** argv, System& system, const Paths& paths, std::FILE* out, std::FILE* err) {
    PellmarkTool tool(out, err, system, paths);
    opterr = 0;
    optind = 0;  // a fresh scan, also when called more than once
    // "+": options end at the first operand; ":": a missing operand is told apart.
    int option;
    while ((option = getopt(argc, argv, "+:dhimsu:vV")) != -1) {
        switch (option) {
            case 'd':
                tool.setDebug(true);
                tool.setVerbose(true);
                tool.debug("option -d");
                break;
            case 'V':
                tool.setVerbose(true);
                tool.debug("option -V");
                break;
            case 'i':
                tool.setIgnoreCache(true);
                tool.debug("option -i");
                break;
            case 'u':
                tool.debug("option -u with value '" + std::string(optarg) + "'");
                tool.setURL(std::string(optarg));
                break;
            case 'v':
                tool.debug("option -v");
                printVersion(out);
                return 0;
            case 'h':
                tool.debug("option -h");
                usage(out);
                return 0;
            case 'm':
                tool.debug("option -m");
                printLine(out, tool.getMACAddress());
                return 0;
            case 's':
                tool.debug("option -s");
                printLine(out, tool.getSerialNum());
                return 0;
            case ':':
                std::fprintf(out, "Option -%c requires an operand\n", optopt);
                usage(out);
                return -50;
            default:
                usage(out);
                return -50;
        }
    }
    return tool.begin();
}

}  // namespace kit::pellmarktool
