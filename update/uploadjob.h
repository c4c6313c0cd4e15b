#pragma once

#include "progress_channel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The field texts one upload job starts from, as the window holds them.
struct UploadJob {
    QString port;
    QString ipAddress;
    QString model;
    QString packageFile;
    QString user;
    QString password;
};

// "VGA" for "bin", "HD1" for "pkg", empty for any other package type.
QString modelForPackageType(const QString& packageType);

// "bin(*.bin)" for "bin", "pkg(*.pkg)" for "pkg", empty when no file dialog is to open.
QString fileFilterForPackageType(const QString& packageType);

// "Start" may be pressed while the package file, the user and the IP address hold a character
// each; blanks count and the password does not.
bool startAllowed(const QString& packageFile, const QString& user, const QString& ipAddress);

// The uploader's arguments: one element per option and per trimmed value, "-S" when the trimmed
// password is not empty (the password itself goes to standard input), then "-G" for the
// progress lines and "-W" for the watch of the camera's restart.
QStringList uploaderArguments(const UploadJob& job);

// What the uploader reads on standard input: the trimmed password and a line feed, or nothing.
QByteArray uploaderInput(const UploadJob& job);

// The job as one text for the debug channel; it never holds the password.
QString commandText(const QString& uploaderPath, const UploadJob& job);

// The output list's line for an uploader that could not be started, with the system's reason.
QString startFailureItem(const QString& reason);

// Cuts the uploader's output into list items. A piece without its line feed yet waits for the
// next chunk, so a line split across two reads still shows as one item.
class OutputLines {
public:
    QStringList feed(const QByteArray& chunk);
    QStringList finish();

private:
    QString pending;
};

// A stretch of the uploader's error output, taken apart.
struct ErrorOutput {
    QList<progress_channel::Line> progress; // for the progress bar, in order
    QByteArray other;                       // every other byte, in order, for the debug channel
    QByteArray held; // a last piece without its line feed that may still become a progress line
};

// Takes the whole progress lines out of `bytes`. A last piece that could still grow into one is
// held; any other piece passes at once, so nothing else waits for a line feed.
ErrorOutput splitErrorOutput(const QByteArray& bytes);

// The bar's value, 0 to 100; an empty package is complete at once.
int progressPercent(quint64 sent, quint64 total);

// Follows the error output across its arrivals, so that a progress line cut in two is read
// whole.
class ErrorLines {
public:
    ErrorOutput feed(const QByteArray& chunk);
    // The uploader has ended: a held piece never got its line feed and is no progress line.
    QByteArray finish();

private:
    QByteArray pending;
    bool midLine = false; // a line's start has gone on already: its rest is no progress line
};
