#pragma once
// Which bytes a camera was sent: the package file's identity, its hash, and the hash made on a
// thread of the pool so that a large package does not stall the event loop.

#include <QMetaType>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

// One version of a package file: another file at the path, or other bytes written into it,
// change one of these.
struct PackageIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
};

bool operator==(const PackageIdentity& a, const PackageIdentity& b);
bool operator!=(const PackageIdentity& a, const PackageIdentity& b);

// The regular file the uploader would open at path (links followed, as it follows them); empty
// when there is none.
std::optional<PackageIdentity> packageIdentity(const QString& path);

struct PackageHash {
    enum class Status {
        Hashed,
        Unreadable, // missing, no regular file, or a read failed
        Changed,    // the file changed while it was read
        Cancelled,
    };
    Status status = Status::Unreadable;
    QString path;
    // Of the bytes hashed; for Unreadable the path's identity where there is a file at all.
    std::optional<PackageIdentity> identity;
    QString sha256; // lower-case hex, only when Hashed
};
Q_DECLARE_METATYPE(PackageHash)

// Reads the file at path to its end and hashes it; looks at `cancel` between reads.
PackageHash hashPackage(const QString& path, const std::atomic_bool* cancel = nullptr);

// True when `hash` tells what the file that is at the path now holds: its bytes hashed, or none
// to hash (unreadable, with the same identity, also none at all).
bool hashStillTells(const PackageHash& hash, const QString& path,
                    const std::optional<PackageIdentity>& now);

// One hash at a time, off the thread it lives on; `hashed` comes on that thread. Deleting the
// hasher abandons a running hash, which then ends at its next read.
class PackageHasher : public QObject {
    Q_OBJECT

public:
    explicit PackageHasher(QObject* parent = nullptr);
    ~PackageHasher() override;

    // Ignored while a hash runs.
    void start(const QString& path);
    // The running hash ends at its next read and is told as Cancelled.
    void cancel();
    bool running() const { return job != nullptr; }

signals:
    void hashed(const PackageHash& result);

private:
    struct Job;
    void finish(const std::shared_ptr<Job>& done, const PackageHash& result);

    std::shared_ptr<Job> job;
};
