#pragma once
// The record of the one batch of the window that has not finished: written at each change of
// a camera's state, so that a window killed mid-batch can offer the batch again at its next
// start. Never the password.

#include "batchqueue.h"
#include "camera_series.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

class BatchRun;

// The package a series' cameras were sent, and the bytes it held.
struct RecordedPackage {
    series::Id series = series::Id::Vga;
    QString path;
    QString sha256; // lower-case hex; empty before it was hashed
};

struct BatchRecord {
    QDateTime began;
    QString port;
    QString user;
    int atOnce = 1;
    bool oneFirst = true;
    QList<RecordedPackage> packages;
    // Of each row: the camera, its port, phase, result, outcome, seconds and times.
    QList<BatchRow> rows;
};

// The record's bytes: one JSON object, of the fields above only.
QByteArray recordBytes(const BatchRecord& record);

struct RecordRead {
    enum class Status {
        Found,
        Missing,
        Torn,       // no whole JSON object: a write cut short
        Foreign,    // JSON of another kind, or a field that is not ours
        NotPrivate, // the folder or the file is open to other users, or no regular file
    };
    Status status = Status::Missing;
    BatchRecord record;
};

// The record from its bytes: Found, Torn or Foreign.
RecordRead parseRecord(const QByteArray& bytes);

// The words of the debug line for a record passed over; empty for Found and Missing.
QString passedOverText(RecordRead::Status status, const QString& path);

// The record's file in `folder`, the journal's folder (journalFolder()).
QString batchRecordPath(const QString& folder);

enum class RecordWrite { Written, FolderNotPrivate, WriteFailed };

// Writes a new file beside the record, syncs it and renames it over the record; makes the
// folder (owner only) where it is missing. Refuses a folder other users can change, and no
// folder at all.
RecordWrite writeRecord(const QString& folder, const BatchRecord& record);

// Reads the record in `folder`; a file of another user, a link or a folder open to others is
// passed over as NotPrivate.
RecordRead readRecord(const QString& folder);

// Removes the record; true when none is left.
bool removeRecord(const QString& folder);

// The question at the window's start: "An update of 6 cameras did not finish (2027-01-02
// 14:03): 3 back, 1 failed, 2 not started. Resume it?".
QString resumeQuestion(const BatchRecord& record);

// The rows as they are shown again: a camera that was checked, sent or watched when the window
// ended is Interrupted, one that was queued is not started yet; each is queued on "Start".
QList<BatchRow> resumedRows(const QList<BatchRow>& recorded);

// Whether the package at `path` now holds what the record says it held.
enum class PackageCheck { Same, Changed, Unreadable };
PackageCheck checkRecordedPackage(const RecordedPackage& recorded, const QString& sha256Now,
                                  bool readable);
// Why the package field is empty again; empty for Same.
QString packageCheckText(PackageCheck check, const QString& path);

// Keeps the record of one window's batch: written at each change of a camera's state once the
// batch has started here, removed when it finishes or is discarded. A write that fails is said
// once as a debug line; the batch goes on.
class BatchRecorder : public QObject {
    Q_OBJECT

public:
    BatchRecorder(BatchRun* run, const QString& folder, QObject* parent = nullptr);

    // Takes the batch's time and fields from a resumed record; nothing is written yet.
    void resumeFrom(const BatchRecord& record);
    // The batch started (again) with these fields: from now on each change is written.
    void started();
    // The window ends: the record stays as it is, the batch counts as not finished.
    void freeze();
    // The user does not want the batch again.
    void discard();

    // What would be written now.
    BatchRecord current() const;
    bool recording() const { return armed && !frozen; }

private:
    void rowChanged();
    void write();

    BatchRun* run;
    QString folder;
    QDateTime began;
    bool armed = false;
    bool frozen = false;
    bool failureSaid = false;
    // The phases and results last written, so that a percent step writes nothing.
    QList<QPair<BatchPhase, BatchResult>> written;
};
