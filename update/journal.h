#pragma once

#include "batchreport.h"
#include "uploaderfile.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One camera's attempt of a batch, as the journal keeps it. It has no place for a password.
struct JournalAttempt {
    // Pairs the attempt's end with its start.
    QString id;
    // cameraKey(): the MAC, or "address:port".
    QString key;
    // Empty where this machine's neighbour table did not know it.
    QString mac;
    QString address;
    quint16 port = 0;
    // The series' name, "VGA" or "HD".
    QString series;
    QString hostName;
    PackageFacts package;
    QDateTime started;
    // Invalid until the attempt's end is written: a camera whose end never came.
    QDateTime ended;
    // The outcome's stable name; empty until the end.
    QString outcome;
    std::optional<quint64> secondsBack;
};

// A journal line is written as each camera starts and again as it ends.
enum class JournalEvent { Start, End };

// One journal line, without its newline: a JSON object.
QByteArray journalLine(const JournalAttempt& attempt, JournalEvent event);

struct JournalRead {
    // In the order of their starts; an end line takes the place of its start.
    QList<JournalAttempt> attempts;
    // One debug line for each line that is no attempt (a line torn by a power cut).
    QStringList passedOver;
};

// The journal's text, line by line; never fails.
JournalRead parseJournal(const QByteArray& text);

// The latest attempt with this key and this package that ended with the camera back: the camera
// has the package already.
std::optional<JournalAttempt> latestBack(const QList<JournalAttempt>& attempts, const QString& key,
                                         const QString& sha256);

// Every attempt of one camera, the oldest first.
QList<JournalAttempt> attemptsOf(const QList<JournalAttempt>& attempts, const QString& key);

enum class JournalError {
    None,
    NoFolder,         // no state folder: neither XDG_STATE_HOME nor HOME is an absolute path
    FolderNotPrivate, // other users could change the folder or one above it
    FolderNotMade,
    NotOwnFile, // the journal is not a plain file of this user's
    CannotOpen,
    Busy, // the lock cannot be had: another program holds it longer than the bound
    WriteFailed,
    ReadFailed,
};

struct JournalProblem {
    JournalError error = JournalError::None;
    // The journal's file, or its folder.
    QString path;
    // What the system or the folder check said.
    QString detail;
    bool failed() const { return error != JournalError::None; }
};

// The words for a person: "The journal /home/u/.local/state/ipcamera/journal.jsonl cannot be
// written: ..."; empty for no problem.
QString journalProblemText(const JournalProblem& problem);

// $XDG_STATE_HOME/ipcamera, or ~/.local/state/ipcamera; empty when neither is known.
QString journalFolder();

// The per-user journal of every camera's attempts: JSON lines, appended under a file lock and
// flushed to the disk, so that a window and a command line can write it at once.
class Journal {
public:
    explicit Journal(const QString& folder = journalFolder());
    // With the owner and the path lookup the folder check judges by, for tests.
    Journal(const QString& folder, uint user, PathLookup lookup);

    // The file, once the folder is known.
    QString path() const;

    JournalProblem append(const JournalAttempt& attempt, JournalEvent event);
    // A missing journal is an empty one.
    JournalProblem read(JournalRead* into) const;

    // append() for a batch that goes on without its journal: the problem's words the first time
    // a write fails, empty otherwise.
    QString record(const JournalAttempt& attempt, JournalEvent event);

private:
    JournalProblem privateFolder(bool make, QString* resolved) const;

    QString folder;
    uint user;
    PathLookup lookup;
    bool problemSaid = false;
};
