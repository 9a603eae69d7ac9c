/*
 * Lets QML tests act as the mDNS back end of a real QmlMdnsBrowser, and stage files for pages that
 * read folders. The constructor installs a backend factory. When the browser calls it, the lab
 * keeps the delegate and the Backend. From then on, find, resolve, setTxt, remove, fail and
 * shortfall call the delegate directly, and each does nothing before that. service() returns one
 * shared NetService per name's bytes, so a resolve and a later remove reach the same object.
 */
#include "tests/app/qml/FakeLab.h"

#include <arpa/inet.h>

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <filesystem>
#include <fstream>

#include "app/OutsideText.h"
#include "tests/support/qml_lab.h"

// Stands in for the real back end. A search only records its type and domain in the lab, and the
// other calls do nothing, so every later event comes from the test.
class FakeLab::Backend : public kit::BrowserBackend {
  public:
    explicit Backend(FakeLab& lab) : lab_(lab) {}
    void searchForServices(const std::string& type, const std::string& domain) override {
        lab_.type_ = type;
        lab_.domain_ = domain;
    }
    void resolveWithTimeout(const kit::NetServicePtr&, double) override {}
    void stop(const kit::NetServicePtr&) override {}
    void startMonitoring(const kit::NetServicePtr&) override {}

  private:
    FakeLab& lab_;
};

namespace {

// A TXT record as RFC 6763 lays it out.
std::string txtRecord(const QVariantMap& txt) {
    std::string record;
    for (auto it = txt.begin(); it != txt.end(); ++it) {
        const std::string entry = kit::app::keyBytes(it.key() + u'=' + it.value().toString());
        // One length byte, then the entry, both capped at 255: a 300-byte "key=value" gets length
        // 255 and its first 255 bytes.
        record += char(std::min<size_t>(entry.size(), 255));
        record += entry.substr(0, 255);
    }
    // An empty map gives a record of one zero byte, not an empty string.
    return record.empty() ? std::string(1, '\0') : record;
}

}  // namespace

FakeLab::FakeLab(QObject* parent) : QObject(parent), browser_(new QmlMdnsBrowser(this)) {
    // The browser takes the unique_ptr; the lab keeps only raw pointers to the backend and the
    // delegate.
    browser_->setBackendFactory([this](kit::BrowserDelegate& delegate) {
        delegate_ = &delegate;
        auto backend = std::make_unique<Backend>(*this);
        backend_ = backend.get();
        return backend;
    });
}

FakeLab::~FakeLab() = default;

kit::NetServicePtr FakeLab::service(const QString& name) {
    const std::string bytes = kit::app::keyBytes(name);
    // A new name inserts an empty pointer, filled below with the type and domain current at that
    // moment; a later search leaves existing services unchanged.
    auto& entry = services_[bytes];
    if (!entry)
        entry = std::make_shared<kit::NetService>(kit::NetService{bytes, type_, domain_, {}});
    return entry;
}

void FakeLab::find(const QString& name) {
    if (!delegate_) return;
    delegate_->netServiceBrowserDidFindService(*backend_, service(name), false);
}

void FakeLab::resolve(const QString& name, const QString& ip, int port) {
    if (!delegate_) return;
    const auto s = service(name);
    // Sixteen bytes in the BSD sockaddr_in layout: length, family, port in network order, then the
    // IPv4 address. Port 8080 (0x1F90) gives bytes 0x1F, 0x90.
    std::string block(16, '\0');
    block[0] = 16;
    block[1] = AF_INET;
    block[2] = char(port >> 8);
    block[3] = char(port);
    ::inet_pton(AF_INET, ip.toLatin1().constData(), &block[4]);
    s->addresses = {block};
    delegate_->netServiceDidResolveAddress(s);
}

void FakeLab::setTxt(const QString& name, const QVariantMap& txt) {
    if (!delegate_) return;
    delegate_->netServiceDidUpdateTXTRecordData(service(name), txtRecord(txt));
}

void FakeLab::remove(const QString& name) {
    if (!delegate_) return;
    delegate_->netServiceBrowserDidRemoveService(*backend_, service(name), false);
}

void FakeLab::fail(const QString& name) {
    if (!delegate_) return;
    delegate_->netServiceDidNotResolve(service(name), {kit::kNetServicesTimeoutError, {}});
}

void FakeLab::shortfall(bool objectsRefused, bool cacheFull) {
    if (!delegate_) return;
    delegate_->netServiceBrowserDidChangeShortfall({objectsRefused, cacheFull});
}

QString FakeLab::tempFolder() {
    folders_.push_back(std::make_unique<QTemporaryDir>());
    // A folder that could not be made is still kept, but the caller gets an empty path.
    return folders_.back()->isValid() ? folders_.back()->path() : QString();
}

bool FakeLab::stage(const QString& folder, const QVariantMap& entries) {
    namespace fs = std::filesystem;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // The name's exact bytes: "\uDCFF" stands for the byte 0xFF.
        const fs::path path = kit::app::keyBytes(folder + u'/' + it.key());
        const QString kind = it.value().toString();
        std::error_code error;
        if (kind == QLatin1String("dir")) {
            fs::create_directories(path, error);
            if (error) return false;
            continue;
        }
        // A parent that cannot be made shows up as the open below failing.
        fs::create_directories(path.parent_path(), error);
        if (!(std::ofstream(path, std::ios::binary) << "#!/bin/sh\n")) return false;
        // Any kind other than "exec" or "dir", "file" included, gets mode 0644.
        fs::permissions(path, kind == QLatin1String("exec") ? fs::perms(0755) : fs::perms(0644),
                        error);
        if (error) return false;
    }
    return true;
}

bool FakeLab::append(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::Append)) return false;
    return file.write(text.toUtf8()) >= 0;
}

QString FakeLab::readFile(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Reads at most the first 1 MiB; a file that cannot be opened reads as empty.
    return QString::fromUtf8(file.read(1 << 20));
}

void kit_test::registerLab() { qmlRegisterType<FakeLab>("CorbelTest", 1, 0, "FakeLab"); }
