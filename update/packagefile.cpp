#include "packagefile.h"

#include "unique_fd.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

PackageIdentity identityOf(const struct stat& st) {
    return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

} // namespace

bool operator==(const PackageIdentity& a, const PackageIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedNs == b.modifiedNs;
}

bool operator!=(const PackageIdentity& a, const PackageIdentity& b) {
    return !(a == b);
}

std::optional<PackageIdentity> packageIdentity(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return identityOf(st);
}

PackageHash hashPackage(const QString& path, const std::atomic_bool* cancel) {
    PackageHash result;
    result.path = path;
    result.identity = packageIdentity(path);
    if (!result.identity) {
        return result;
    }
    // Without blocking: a FIFO planted at the path must not hold the hash for ever.
    const UniqueFd file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat before {};
    if (file.get() < 0 || ::fstat(file.get(), &before) != 0 || !S_ISREG(before.st_mode)) {
        return result;
    }
    result.identity = identityOf(before);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        if (cancel && cancel->load()) {
            result.status = PackageHash::Status::Cancelled;
            return result;
        }
        const ssize_t n = ::read(file.get(), buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return result;
        }
        if (n == 0) {
            break;
        }
        hash.addData(QByteArrayView(buffer.constData(), n));
        total += n;
    }
    struct stat after {};
    if (::fstat(file.get(), &after) != 0) {
        return result;
    }
    const std::optional<PackageIdentity> atPath = packageIdentity(path);
    if (total != before.st_size || identityOf(after) != *result.identity || !atPath ||
        *atPath != *result.identity) {
        result.status = PackageHash::Status::Changed;
        return result;
    }
    result.status = PackageHash::Status::Hashed;
    result.sha256 = QString::fromLatin1(hash.result().toHex());
    return result;
}

bool hashStillTells(const PackageHash& hash, const QString& path,
                    const std::optional<PackageIdentity>& now) {
    if (hash.path != path) {
        return false;
    }
    switch (hash.status) {
    case PackageHash::Status::Hashed:
        return now && hash.identity && *now == *hash.identity;
    case PackageHash::Status::Unreadable:
        return now.has_value() == hash.identity.has_value() && (!now || *now == *hash.identity);
    case PackageHash::Status::Changed:
    case PackageHash::Status::Cancelled:
        return false;
    }
    return false;
}

// Shared by the hasher and the pool's thread: whichever ends last frees it.
struct PackageHasher::Job {
    QMutex mutex;
    PackageHasher* receiver = nullptr; // cleared under the mutex when the hasher goes
    std::atomic_bool cancel{false};
};

PackageHasher::PackageHasher(QObject* parent) : QObject(parent) {
    qRegisterMetaType<PackageHash>();
}

PackageHasher::~PackageHasher() {
    if (job) {
        QMutexLocker lock(&job->mutex);
        job->receiver = nullptr;
        job->cancel = true;
    }
}

void PackageHasher::start(const QString& path) {
    if (job) {
        return;
    }
    job = std::make_shared<Job>();
    job->receiver = this;
    QThreadPool::globalInstance()->start([running = job, path] {
        const PackageHash result = hashPackage(path, &running->cancel);
        QMutexLocker lock(&running->mutex);
        if (PackageHasher* receiver = running->receiver) {
            // Dropped by Qt if the receiver is deleted before the event is delivered.
            QMetaObject::invokeMethod(
                receiver, [receiver, running, result] { receiver->finish(running, result); },
                Qt::QueuedConnection);
        }
    });
}

void PackageHasher::cancel() {
    if (job) {
        job->cancel = true;
    }
}

void PackageHasher::finish(const std::shared_ptr<Job>& done, const PackageHash& result) {
    if (done != job) {
        return;
    }
    {
        QMutexLocker lock(&job->mutex);
        job->receiver = nullptr;
    }
    job.reset();
    emit hashed(result);
}
