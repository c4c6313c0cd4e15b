#pragma once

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

// The package at path: its file name, size and SHA-256.
PackageFacts packageFacts(const QString& path);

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

// The whole report: a header line, then one line per row, CRLF after each, UTF-8.
QByteArray reportCsv(const QList<ReportRow>& rows);

// Writes the report to a temporary file beside path and renames it into place, so a crash never
// leaves half a report. False with the reason in error.
bool saveReport(const QString& path, const QList<ReportRow>& rows, QString* error);
