#pragma once

#include "fillfields.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

class IPCamera;

// Collects the program's debug lines while it lives.
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    QStringList lines() const;
};

// Closes every message box that runs modally while it lives and keeps their texts. Polls a
// bounded number of times, so a box that never comes cannot keep it running.
class ModalCloser : public QObject {
    Q_OBJECT

public:
    explicit ModalCloser(int maxPolls = 1000);
    QStringList texts;

private:
    void poll();
    QTimer timer;
    int pollsLeft;
};

// Points the temporary-files location somewhere else while it lives.
class TempLocationOverride {
public:
    explicit TempLocationOverride(const QString& directory);
    ~TempLocationOverride();
    TempLocationOverride(const TempLocationOverride&) = delete;
    TempLocationOverride& operator=(const TempLocationOverride&) = delete;

private:
    QByteArray previous;
    bool wasSet;
};

// Sets an environment variable while it lives.
class VariableOverride {
public:
    VariableOverride(const char* name, const QByteArray& value);
    ~VariableOverride();
    VariableOverride(const VariableOverride&) = delete;
    VariableOverride& operator=(const VariableOverride&) = delete;

private:
    const char* name;
    QByteArray previous;
    bool wasSet;
};

// Points the temporary-files location, the runtime folder and the cache folder into one folder
// in `base` that every user may write to, so that no candidate keeps other users out and no
// copy can be made; folder() names it, as the messages then do.
class OpenFolderOnly {
public:
    explicit OpenFolderOnly(const QString& base);
    bool made() const { return isMade; }
    const QString& folder() const { return open; }

private:
    QString open;
    bool isMade;
    VariableOverride temp;
    VariableOverride runtime;
    VariableOverride cache;
};

class QProcess;

// The whole file, or nothing when it cannot be read.
QByteArray readFile(const QString& path);
// Writes `bytes` as the whole file; false when not all of them went.
bool writeFile(const QString& path, const QByteArray& bytes);

// A port on 127.0.0.1 that nothing listens on; 0 when none could be had.
quint16 closedPort();

// Ends a helper process of a test: SIGTERM, then SIGKILL when it does not go in time.
void stopProcess(QProcess& process);

// Mode bits of a path (permissions, set-id and sticky bits), or -1 when it does not exist.
int modeOf(const QString& path);

// A FIFO that the test helper programs wait on, named to them by IPCAMERA_TEST_FIFO while it
// lives; the helper goes on once the test has told it something.
class HelperFifo {
public:
    HelperFifo();
    ~HelperFifo();
    HelperFifo(const HelperFifo&) = delete;
    HelperFifo& operator=(const HelperFifo&) = delete;

    bool made() const { return isMade; }
    // Hands `text` to the helper once it waits on the FIFO; false when it never did in time.
    bool tell(const QByteArray& text);

private:
    QTemporaryDir folder;
    QString path;
    bool isMade = false;
};

// Ends a window as quitting the application does: its copy of the uploader stops the window's
// run and is removed (with its line, and a box on failure), then the window goes.
void quitWindow(std::unique_ptr<IPCamera>& window);

// Puts a copy of the helper program where the window's only extracted copy of the uploader lies,
// under `tempLocation`; the window then runs the helper.
bool placeHelper(const QString& tempLocation, const QString& helper);
