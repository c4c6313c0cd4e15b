/*
 * Gives the GUI tests control over process-wide state and over the files, processes and windows
 * they touch. The capture and override objects change the message handler or an environment
 * variable in their constructor and put the earlier state back in their destructor, so nested ones
 * must end in reverse order. Captured debug lines live in one list with one saved handler, which
 * is why only one DebugCapture may exist at a time. The helper program is placed first, then run
 * by the window, and waits on the FIFO until tell() writes to it.
 */
#include "guitestsupport.h"

#include "ipcamera.h"
#include "uploadercopy.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QWidget>
#include <QtGlobal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Guards the list because a message handler runs in whichever thread logs the message.
QMutex capturedMutex;
QStringList captured;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg) {
        QMutexLocker lock(&capturedMutex);
        captured << message;
    }
    // The lock has ended with the block above, so the earlier handler runs without it. Messages of
    // every type are passed on, though only debug ones are kept.
    if (previousHandler) {
        previousHandler(type, context, message);
    }
}

} // namespace

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

quint16 closedPort() {
    QTcpServer server;
    // Port 0 lets the system pick a free port. Closing the server gives it up again, so nothing
    // reserves the number for the caller.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

DebugCapture::DebugCapture() {
    captured.clear();
    previousHandler = qInstallMessageHandler(captureMessage);
}

DebugCapture::~DebugCapture() {
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
}

QStringList DebugCapture::lines() const {
    QMutexLocker lock(&capturedMutex);
    return captured;
}

ModalCloser::ModalCloser(int maxPolls) : pollsLeft(maxPolls) {
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, &ModalCloser::poll);
    timer.start();
}

void ModalCloser::poll() {
    // A modal box runs its own event loop, in which this timer goes on firing. The text is read
    // before done() ends that loop.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts << box->text();
        box->done(0);
    }
    if (--pollsLeft <= 0) {
        timer.stop();
    }
}

TempLocationOverride::TempLocationOverride(const QString& directory)
    : previous(qgetenv("TMPDIR")), wasSet(qEnvironmentVariableIsSet("TMPDIR")) {
    qputenv("TMPDIR", directory.toLocal8Bit());
}

TempLocationOverride::~TempLocationOverride() {
    // qgetenv() gives an empty array both for an empty variable and for an unset one; wasSet keeps
    // the two apart.
    if (wasSet) {
        qputenv("TMPDIR", previous);
    } else {
        qunsetenv("TMPDIR");
    }
}

void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

int modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    // The mask drops the file type: a regular file with st_mode 0100600 gives 0600.
    return static_cast<int>(info.st_mode & 07777);
}

HelperFifo::HelperFifo() : path(folder.filePath(QStringLiteral("fifo"))) {
    isMade = folder.isValid() && ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    qputenv("IPCAMERA_TEST_FIFO", QFile::encodeName(path));
}

HelperFifo::~HelperFifo() {
    qunsetenv("IPCAMERA_TEST_FIFO");
}

bool HelperFifo::tell(const QByteArray& text) {
    // Opening for writing without a reader fails at once; the helper opens it when it waits.
    QDeadlineTimer deadline(10000);
    int fd = -1;
    while ((fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK)) < 0 &&
           !deadline.hasExpired()) {
        // qWait() keeps handling events, so the window and its processes can go on until the
        // helper opens its end.
        QTest::qWait(10);
    }
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written;
}

bool placeHelper(const QString& tempLocation, const QString& helper) {
    const QStringList made = QDir(tempLocation).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (made.size() != 1) {
        return false;
    }
    const QString copy =
        QDir(tempLocation).filePath(made.first() + QStringLiteral("/KV-webui-tool"));
    // Written in place: the window checks that its copy is still the file it wrote.
    QFile source(helper);
    QFile target(copy);
    // The helper is opened first, so a missing one leaves the copy untouched. The copy then needs
    // write permission before it can be truncated.
    if (!source.open(QIODevice::ReadOnly) ||
        !QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
        !target.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        target.write(source.readAll()) != source.size()) {
        return false;
    }
    // Closing writes out buffered bytes and must come before the window starts the copy: Linux
    // refuses to run a file that is open for writing.
    target.close();
    return QFile::setPermissions(copy, QFile::ExeOwner);
}

void quitWindow(std::unique_ptr<IPCamera>& window) {
    if (!window) {
        return;
    }
    // This pointer takes ownership, and the copy is deleted on return, after the window has gone.
    std::unique_ptr<UploaderCopy> copy(window->uploader());
    if (copy) {
        copy->remove();
    }
    window.reset();
}

// Only the pointer to the name is kept, so the name must outlive the object, as a string literal
// does.
VariableOverride::VariableOverride(const char* name, const QByteArray& value)
    : name(name), previous(qgetenv(name)), wasSet(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value);
}

VariableOverride::~VariableOverride() {
    if (wasSet) {
        qputenv(name, previous);
    } else {
        qunsetenv(name);
    }
}

namespace {

// The caller passes the address of its isMade member, which is declared after `open` and has no
// initializer. Giving it one would overwrite the result stored here. chmod() is needed because the
// umask can take bits away from a new folder.
QString makeOpenFolder(const QString& base, bool* made) {
    const QString open = base + QStringLiteral("/open");
    *made = QDir().mkpath(open) && ::chmod(QFile::encodeName(open).constData(), 0777) == 0;
    return open;
}

} // namespace

// Qt refuses a runtime folder that others may write to and makes its own inside the temporary
// files location, which is just as open.
OpenFolderOnly::OpenFolderOnly(const QString& base)
    : open(makeOpenFolder(base, &isMade)), temp("TMPDIR", QFile::encodeName(open)),
      runtime("XDG_RUNTIME_DIR", QFile::encodeName(open)),
      cache("XDG_CACHE_HOME", QFile::encodeName(open + QStringLiteral("/cache"))) {}
