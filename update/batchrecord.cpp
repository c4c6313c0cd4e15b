#include "batchrecord.h"

#include "batchrun.h"
#include "debuglog.h"
#include "outcome.h"
#include "uploaderfile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto kFormat = "ipcamera-unfinished-batch";
constexpr int kVersion = 1;
constexpr auto kFileName = "unfinished-batch.json";
// Far more than any site; a bigger file is no record of ours.
constexpr qint64 kMaxRecordBytes = 16 * 1024 * 1024;

// The phases by their names in the file, said once for the writer and the reader.
struct PhaseName {
    BatchPhase phase;
    const char* name;
};
constexpr PhaseName kPhases[] = {
    {BatchPhase::Idle, "idle"},
    {BatchPhase::Queued, "queued"},
    {BatchPhase::Checking, "checking"},
    {BatchPhase::Sending, "sending"},
    {BatchPhase::WaitingAnswer, "waiting-answer"},
    {BatchPhase::WaitingRestart, "waiting-restart"},
    {BatchPhase::Restarting, "restarting"},
    {BatchPhase::Done, "done"},
};

struct ResultName {
    BatchResult result;
    const char* name;
};
constexpr ResultName kResults[] = {
    {BatchResult::None, "none"},
    {BatchResult::Back, "back"},
    {BatchResult::Failed, "failed"},
    {BatchResult::NotReachable, "not-reachable"},
    {BatchResult::NotStarted, "not-started"},
    {BatchResult::Refused, "refused"},
    {BatchResult::Interrupted, "interrupted"},
};

QString phaseName(BatchPhase phase) {
    for (const PhaseName& entry : kPhases) {
        if (entry.phase == phase) {
            return QLatin1String(entry.name);
        }
    }
    return QString();
}

std::optional<BatchPhase> phaseByName(const QString& name) {
    for (const PhaseName& entry : kPhases) {
        if (name == QLatin1String(entry.name)) {
            return entry.phase;
        }
    }
    return std::nullopt;
}

QString resultName(BatchResult result) {
    for (const ResultName& entry : kResults) {
        if (entry.result == result) {
            return QLatin1String(entry.name);
        }
    }
    return QString();
}

std::optional<BatchResult> resultByName(const QString& name) {
    for (const ResultName& entry : kResults) {
        if (name == QLatin1String(entry.name)) {
            return entry.result;
        }
    }
    return std::nullopt;
}

QString seriesName(series::Id id) {
    return QString::fromLatin1(series::byId(id).name.data(),
                               qsizetype(series::byId(id).name.size()));
}

std::optional<series::Id> seriesByName(const QString& name) {
    const QByteArray latin = name.toLatin1();
    const series::CameraSeries* found =
        series::byName(std::string_view(latin.constData(), std::size_t(latin.size())));
    // Only the exact word that the writer writes.
    if (!found || seriesName(found->id) != name) {
        return std::nullopt;
    }
    return found->id;
}

QString timeText(const QDateTime& time) {
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// Empty text is no time; any other text must be one.
bool readTime(const QJsonValue& value, QDateTime* time) {
    if (value.isUndefined()) {
        return true;
    }
    if (!value.isString()) {
        return false;
    }
    if (value.toString().isEmpty()) {
        return true;
    }
    *time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return time->isValid();
}

QJsonObject rowObject(const BatchRow& row) {
    QJsonObject object{
        {QStringLiteral("address"), row.camera.address},
        {QStringLiteral("series"), seriesName(row.camera.series)},
        {QStringLiteral("hostName"), row.camera.hostName},
        {QStringLiteral("interface"), row.camera.interfaceName},
        {QStringLiteral("cameraPort"), row.camera.port},
        {QStringLiteral("port"), int(row.port)},
        {QStringLiteral("phase"), phaseName(row.phase)},
        {QStringLiteral("result"), resultName(row.result)},
        {QStringLiteral("started"), timeText(row.started)},
        {QStringLiteral("ended"), timeText(row.ended)},
        {QStringLiteral("mac"), row.mac},
        {QStringLiteral("attempt"), row.attempt},
        {QStringLiteral("alreadySince"), timeText(row.alreadySince)},
    };
    if (row.outcome) {
        object.insert(
            QStringLiteral("outcome"),
            QString::fromLatin1(row.outcome->name.data(), qsizetype(row.outcome->name.size())));
    }
    if (row.backSeconds) {
        object.insert(QStringLiteral("backSeconds"), double(*row.backSeconds));
    }
    return object;
}

std::optional<BatchRow> rowFrom(const QJsonValue& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    BatchRow row;
    const auto seriesId = seriesByName(object.value(QStringLiteral("series")).toString());
    const auto phase = phaseByName(object.value(QStringLiteral("phase")).toString());
    const auto result = resultByName(object.value(QStringLiteral("result")).toString());
    const QString address = object.value(QStringLiteral("address")).toString();
    const int port = object.value(QStringLiteral("port")).toInt(-1);
    if (address.isEmpty() || !seriesId || !phase || !result || port < 0 || port > 65535) {
        return std::nullopt;
    }
    row.camera = {address, *seriesId, object.value(QStringLiteral("interface")).toString(),
                  object.value(QStringLiteral("hostName")).toString(),
                  object.value(QStringLiteral("cameraPort")).toString()};
    row.port = quint16(port);
    row.phase = *phase;
    row.result = *result;
    if (object.contains(QStringLiteral("outcome"))) {
        const QByteArray name = object.value(QStringLiteral("outcome")).toString().toLatin1();
        row.outcome = outcome::byName(std::string_view(name.constData(), std::size_t(name.size())));
        if (!row.outcome) {
            return std::nullopt;
        }
    }
    if (object.contains(QStringLiteral("backSeconds"))) {
        const double seconds = object.value(QStringLiteral("backSeconds")).toDouble(-1);
        if (seconds < 0 || seconds > 1e9) {
            return std::nullopt;
        }
        row.backSeconds = quint64(seconds);
    }
    // A finished row has its outcome, an unfinished one none.
    if ((row.phase == BatchPhase::Done) != (row.outcome != nullptr)) {
        return std::nullopt;
    }
    if (!readTime(object.value(QStringLiteral("started")), &row.started) ||
        !readTime(object.value(QStringLiteral("ended")), &row.ended) ||
        !readTime(object.value(QStringLiteral("alreadySince")), &row.alreadySince)) {
        return std::nullopt;
    }
    row.mac = object.value(QStringLiteral("mac")).toString();
    row.attempt = object.value(QStringLiteral("attempt")).toInt(0);
    if (row.attempt < 0) {
        return std::nullopt;
    }
    return row;
}

QString count(int n, const char* word) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(word);
}

bool folderIsPrivate(const QString& folder) {
    const FolderCheck check = checkFolderPrivacy(folder, ::geteuid(), lookUpPath);
    return check.problem.isEmpty() && !check.missing;
}

} // namespace

QByteArray recordBytes(const BatchRecord& record) {
    QJsonArray packages;
    for (const RecordedPackage& package : record.packages) {
        packages.append(QJsonObject{{QStringLiteral("series"), seriesName(package.series)},
                                    {QStringLiteral("path"), package.path},
                                    {QStringLiteral("sha256"), package.sha256}});
    }
    QJsonArray rows;
    for (const BatchRow& row : record.rows) {
        rows.append(rowObject(row));
    }
    const QJsonObject object{
        {QStringLiteral("format"), QLatin1String(kFormat)},
        {QStringLiteral("version"), kVersion},
        {QStringLiteral("began"), timeText(record.began)},
        {QStringLiteral("port"), record.port},
        {QStringLiteral("user"), record.user},
        {QStringLiteral("atOnce"), record.atOnce},
        {QStringLiteral("oneFirst"), record.oneFirst},
        {QStringLiteral("packages"), packages},
        {QStringLiteral("cameras"), rows},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

RecordRead parseRecord(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        return {RecordRead::Status::Torn, {}};
    }
    const RecordRead foreign{RecordRead::Status::Foreign, {}};
    if (!document.isObject()) {
        return foreign;
    }
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("format")).toString() != QLatin1String(kFormat) ||
        object.value(QStringLiteral("version")).toInt() != kVersion) {
        return foreign;
    }
    BatchRecord record;
    if (!readTime(object.value(QStringLiteral("began")), &record.began) ||
        !record.began.isValid()) {
        return foreign;
    }
    record.port = object.value(QStringLiteral("port")).toString();
    record.user = object.value(QStringLiteral("user")).toString();
    record.atOnce = object.value(QStringLiteral("atOnce")).toInt(0);
    record.oneFirst = object.value(QStringLiteral("oneFirst")).toBool(true);
    if (record.atOnce < 1 || record.atOnce > kMaxAtOnce) {
        return foreign;
    }
    for (const QJsonValue& value : object.value(QStringLiteral("packages")).toArray()) {
        const QJsonObject package = value.toObject();
        const auto seriesId = seriesByName(package.value(QStringLiteral("series")).toString());
        if (!seriesId) {
            return foreign;
        }
        record.packages << RecordedPackage{*seriesId,
                                           package.value(QStringLiteral("path")).toString(),
                                           package.value(QStringLiteral("sha256")).toString()};
    }
    const QJsonArray cameras = object.value(QStringLiteral("cameras")).toArray();
    if (cameras.isEmpty()) {
        return foreign;
    }
    for (const QJsonValue& value : cameras) {
        const std::optional<BatchRow> row = rowFrom(value);
        if (!row) {
            return foreign;
        }
        record.rows << *row;
    }
    return {RecordRead::Status::Found, record};
}

QString passedOverText(RecordRead::Status status, const QString& path) {
    switch (status) {
    case RecordRead::Status::Found:
    case RecordRead::Status::Missing:
        return QString();
    case RecordRead::Status::Torn:
        return formatDebugLine({"[Tarnwick]", "batch record passed over, cut short:", path});
    case RecordRead::Status::Foreign:
        return formatDebugLine({"[Tarnwick]", "batch record passed over, not ours:", path});
    case RecordRead::Status::NotPrivate:
        return formatDebugLine(
            {"[Tarnwick]", "batch record passed over, open to other users:", path});
    }
    return QString();
}

QString batchRecordPath(const QString& folder) {
    return folder + QLatin1Char('/') + QLatin1String(kFileName);
}

RecordWrite writeRecord(const QString& folder, const BatchRecord& record) {
    if (folder.isEmpty()) {
        return RecordWrite::WriteFailed;
    }
    const FolderCheck check = checkFolderPrivacy(folder, ::geteuid(), lookUpPath);
    if (!check.problem.isEmpty() || check.othersMayMakeIt) {
        return RecordWrite::FolderNotPrivate;
    }
    if (check.missing) {
        makeOwnerOnlyPath(check.resolved);
    }
    if (!folderIsPrivate(folder)) {
        return RecordWrite::FolderNotPrivate;
    }
    const QByteArray bytes = recordBytes(record);
    QByteArray temporary = QFile::encodeName(batchRecordPath(folder) + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return RecordWrite::WriteFailed;
    }
    bool ok = true;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? n : 0;
    }
    // On the disk before the name points at it: a power cut leaves the old record or the new.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    const QByteArray target = QFile::encodeName(batchRecordPath(folder));
    if (!ok || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return RecordWrite::WriteFailed;
    }
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return RecordWrite::Written;
}

RecordRead readRecord(const QString& folder) {
    if (folder.isEmpty()) {
        return {};
    }
    const QString path = batchRecordPath(folder);
    const PathStatus status = lookUpPath(path);
    if (status.kind == PathStatus::Kind::Missing) {
        return {};
    }
    if (status.kind != PathStatus::Kind::File || status.owner != ::geteuid() ||
        (status.mode & 022) != 0 || !folderIsPrivate(folder)) {
        return {RecordRead::Status::NotPrivate, {}};
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            ::close(fd);
        }
        return {RecordRead::Status::Torn, {}};
    }
    const QByteArray bytes = file.read(kMaxRecordBytes + 1);
    if (bytes.size() > kMaxRecordBytes) {
        return {RecordRead::Status::Foreign, {}};
    }
    return parseRecord(bytes);
}

bool removeRecord(const QString& folder) {
    if (folder.isEmpty()) {
        return true;
    }
    const QByteArray path = QFile::encodeName(batchRecordPath(folder));
    return ::unlink(path.constData()) == 0 || errno == ENOENT;
}

QString resumeQuestion(const BatchRecord& record) {
    int back = 0;
    int failed = 0;
    int unreachable = 0;
    int interrupted = 0;
    int notStarted = 0;
    for (const BatchRow& row : record.rows) {
        if (isActive(row.phase) || row.result == BatchResult::Interrupted) {
            ++interrupted;
        } else if (row.phase != BatchPhase::Done || row.result == BatchResult::NotStarted) {
            ++notStarted;
        } else if (row.result == BatchResult::Back) {
            ++back;
        } else if (row.result == BatchResult::NotReachable) {
            ++unreachable;
        } else {
            ++failed;
        }
    }
    QStringList parts;
    const std::pair<int, const char*> counts[] = {{back, "back"},
                                                  {failed, "failed"},
                                                  {unreachable, "not reachable"},
                                                  {interrupted, "interrupted"},
                                                  {notStarted, "not started"}};
    for (const auto& [n, word] : counts) {
        if (n > 0) {
            parts << count(n, word);
        }
    }
    const qsizetype cameras = record.rows.size();
    const QString what =
        cameras == 1 ? QStringLiteral("1 camera") : QStringLiteral("%1 cameras").arg(cameras);
    return QStringLiteral("An update of %1 did not finish (%2): %3. Resume it?")
        .arg(what, record.began.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
             parts.join(QStringLiteral(", ")));
}

QList<BatchRow> resumedRows(const QList<BatchRow>& recorded) {
    QList<BatchRow> rows;
    for (const BatchRow& old : recorded) {
        BatchRow row;
        row.camera = old.camera;
        row.port = old.port;
        row.mac = old.mac;
        row.attempt = old.attempt;
        if (isActive(old.phase) || old.result == BatchResult::Interrupted) {
            row.phase = BatchPhase::Done;
            row.result = BatchResult::Interrupted;
            row.outcome = &outcome::kInterrupted;
            row.started = old.started;
        } else if (old.phase == BatchPhase::Done) {
            row = old;
        }
        // Idle or queued: listed, not started yet.
        rows << row;
    }
    return rows;
}

PackageCheck checkRecordedPackage(const RecordedPackage& recorded, const QString& sha256Now,
                                  bool readable) {
    if (!readable) {
        return PackageCheck::Unreadable;
    }
    // A record written before the first hash knows no bytes: the file must be chosen again.
    if (recorded.sha256.isEmpty() || recorded.sha256 != sha256Now) {
        return PackageCheck::Changed;
    }
    return PackageCheck::Same;
}

QString packageCheckText(PackageCheck check, const QString& path) {
    switch (check) {
    case PackageCheck::Same:
        return QString();
    case PackageCheck::Changed:
        return QStringLiteral("The package %1 is not the one the batch began with: choose it again")
            .arg(path);
    case PackageCheck::Unreadable:
        return QStringLiteral("The package %1 cannot be read any more: choose it again").arg(path);
    }
    return QString();
}

BatchRecorder::BatchRecorder(BatchRun* run, const QString& folder, QObject* parent)
    : QObject(parent), run(run), folder(folder) {
    connect(run, &BatchRun::rowChanged, this, &BatchRecorder::rowChanged);
    connect(run, &BatchRun::began, this, &BatchRecorder::started);
}

void BatchRecorder::resumeFrom(const BatchRecord& record) {
    began = record.began;
}

void BatchRecorder::started() {
    if (frozen) {
        return;
    }
    if (!began.isValid()) {
        began = QDateTime::currentDateTime();
    }
    armed = true;
    write();
}

void BatchRecorder::freeze() {
    frozen = true;
}

void BatchRecorder::discard() {
    frozen = true;
    removeRecord(folder);
}

BatchRecord BatchRecorder::current() const {
    const BatchSettings& settings = run->lastSettings();
    BatchRecord record;
    record.began = began;
    record.port = settings.port;
    record.user = settings.user;
    record.atOnce = settings.atOnce;
    record.oneFirst = settings.oneFirst;
    record.rows = run->queue().rows();
    for (BatchRow& row : record.rows) {
        // Neither the output nor the earlier attempts are needed to offer the batch again: the
        // journal keeps those.
        row.output.clear();
        row.earlier.clear();
    }
    QList<series::Id> seen;
    for (const BatchRow& row : record.rows) {
        if (!seen.contains(row.camera.series)) {
            seen << row.camera.series;
            record.packages << RecordedPackage{row.camera.series,
                                               packageFor(settings, row.camera.series).trimmed(),
                                               run->packageSha256(row.camera.series)};
        }
    }
    return record;
}

void BatchRecorder::rowChanged() {
    if (!recording()) {
        return;
    }
    QList<QPair<BatchPhase, BatchResult>> now;
    bool finished = true;
    for (const BatchRow& row : run->queue().rows()) {
        now << qMakePair(row.phase, row.result);
        finished = finished && (row.phase == BatchPhase::Done || row.phase == BatchPhase::Idle);
    }
    if (finished && !run->busy()) {
        // The batch ran to its end: nothing to offer again.
        armed = false;
        written.clear();
        removeRecord(folder);
        began = QDateTime();
        return;
    }
    if (now != written) {
        write();
    }
}

void BatchRecorder::write() {
    const BatchRecord record = current();
    const RecordWrite result = writeRecord(folder, record);
    written.clear();
    for (const BatchRow& row : record.rows) {
        written << qMakePair(row.phase, row.result);
    }
    if (result != RecordWrite::Written && !failureSaid) {
        failureSaid = true;
        tarnwickErrorLine(
            {"the batch cannot be recorded in", folder,
             result == RecordWrite::FolderNotPrivate ? "(open to other users)" : "(not writable)"});
    }
}
