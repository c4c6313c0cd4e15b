#pragma once

#include "packagefile.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// What the report says of the package a camera was sent.
struct PackageFacts {
    QString fileName;
    // Empty when the file could not be read.
    std::optional<qint64> size;
    QString sha256; // lower-case hex
};

// What the report says of a hash: the file name always; the size and SHA-256 only of bytes that
// were hashed.
PackageFacts packageFacts(const PackageHash& hash);

// One attempt of a camera: a line of the report. It has no place for a password.
struct ReportRow {
    QString address;
    QString hostName;
    QString series;
    PackageFacts package;
    QDateTime started;
    QDateTime ended;
    QString result;
    QString outcome;               // the outcome's stable name
    std::optional<int> exitStatus; // empty where the uploader did not run
    std::optional<quint64> secondsBack;
    // Which start of the camera in its batch, from 1; 0 for a camera never started.
    int attempt = 0;
    // Empty where this machine's neighbour table did not know it.
    QString mac;
};

// ISO 8601 with the offset from UTC always written out ("+00:00", never "Z"); empty when invalid.
QString isoTimeWithOffset(const QDateTime& time);

// One CSV field as RFC 4180 wants it: in double quotes when it holds a comma, a quote, a CR or
// an LF, with its quotes doubled.
QString csvField(const QString& text);

// A field that a spreadsheet would take for a formula (a first "=", "+", "-", "@", tab or CR)
// gets a "'" in front; any other stays as it is.
QString spreadsheetSafe(const QString& text);

// The whole report: a header line, then one line per row, CRLF after each, UTF-8; every field
// spreadsheet-safe.
QByteArray reportCsv(const QList<ReportRow>& rows);

// Why a report was not saved.
enum class ReportSaveError {
    None,
    NoFileName,     // the path ends in a folder
    SymbolicLink,   // never followed, also when it dangles
    NotRegularFile, // a folder, a FIFO, a device
    Folder,         // the folder cannot be opened
    Create,         // no temporary file can be made in the folder
    Write,          // writing or syncing the temporary file failed (a full disk)
    Replace,        // the rename into place failed
};

struct ReportSave {
    ReportSaveError error = ReportSaveError::None;
    int systemError = 0; // errno where the system said why
    bool ok() const { return error == ReportSaveError::None; }
};

// Writes the report into a new file in path's folder and renames it over path, so that a crash
// or a full disk never leaves half a report and the file that was there stays until the whole
// report is on disk. A path that is a symbolic link is refused. The one writer of every front
// end.
ReportSave saveReport(const QString& path, const QList<ReportRow>& rows);

// The sentence that says why, naming the path; empty for a saved report.
QString reportSaveMessage(const ReportSave& result, const QString& path);

// The folder the save dialog opens in: the user's documents folder where it exists, otherwise
// the home folder; never the working folder.
QString defaultReportFolder(const QString& documents, const QString& home);
// The same for this user.
QString defaultReportFolder();
