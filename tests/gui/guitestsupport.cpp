#include "guitestsupport.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QWidget>
#include <QtGlobal>
#include <sys/stat.h>

namespace {

QMutex capturedMutex;
QStringList captured;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg) {
        QMutexLocker lock(&capturedMutex);
        captured << message;
    }
    if (previousHandler) {
        previousHandler(type, context, message);
    }
}

} // namespace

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
    return static_cast<int>(info.st_mode & 07777);
}

QString fillFields(QWidget& window, std::initializer_list<std::pair<const char*, QString>> fields) {
    for (const auto& [name, text] : fields) {
        auto* edit = window.findChild<QLineEdit*>(QLatin1String(name));
        if (!edit) {
            return QLatin1String(name);
        }
        edit->setText(text);
    }
    return QString();
}
