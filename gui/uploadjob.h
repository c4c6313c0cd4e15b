#pragma once

#include <QByteArray>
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

// The uploader's arguments: one element per option and per trimmed value, "-S" last when the
// trimmed password is not empty (the password itself goes to standard input).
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
