#include "runupdate.h"

#include "cameras.h"
#include "command_line.h"
#include "options.h"
#include "plan.h"
#include "updaterun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace updatecli {

namespace {

// A camera list or a password file larger than this is no such file.
constexpr qint64 kMaxInputBytes = 16 * 1024 * 1024;
constexpr const char kUploader[] = "KV-webui-tool";

void complain(const QString& message) {
    cli::complain(kProgram, message);
}

int usageError(const QString& message) {
    complain(message);
    return kExitUsage;
}

// Reads a whole file, or standard input for "-", with a bound; false with the reason.
bool readInput(const QString& name, QByteArray* text, QString* error) {
    QFile file;
    const bool ok = name == QLatin1String("-")
                        ? file.open(stdin, QIODevice::ReadOnly)
                        : (file.setFileName(name), file.open(QIODevice::ReadOnly));
    if (!ok) {
        *error = file.errorString();
        return false;
    }
    *text = file.read(kMaxInputBytes + 1);
    if (text->size() > kMaxInputBytes) {
        *error = QStringLiteral("larger than %1 bytes").arg(kMaxInputBytes);
        return false;
    }
    return true;
}

// The password's first line from standard input, read up to its line feed only; typed on a
// terminal, it is asked for and not echoed.
bool readPasswordLine(QString* password, QString* error) {
    termios before{};
    const bool typed = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &before) == 0;
    if (typed) {
        termios quiet = before;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs("Camera password: ", stderr);
        std::fflush(stderr);
    }
    QByteArray line;
    char c = 0;
    while (line.size() <= 4096 && ::read(STDIN_FILENO, &c, 1) == 1) {
        if (c == '\n')
            break;
        line += c;
    }
    if (typed) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
        std::fputs("\n", stderr);
    }
    if (line.size() > 4096) {
        *error = QStringLiteral("the password's line is longer than 4096 bytes");
        return false;
    }
    *password = firstLine(line);
    return true;
}

// Beside this program first, as the package installs both; then on PATH.
QString findUploader() {
    const QString beside =
        QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kUploader));
    const QFileInfo file(beside);
    if (file.isFile() && file.isExecutable())
        return file.absoluteFilePath();
    return QStandardPaths::findExecutable(QLatin1String(kUploader));
}

} // namespace

int runUpdate(int argc, char** argv) {
    const ScanResult scan = scanOptions(cli::arguments(argc, argv));
    switch (scan.action) {
    case Action::Help:
        std::fputs(usageText().toUtf8().constData(), stdout);
        return kExitAllBack;
    case Action::Version:
        cli::writeLine(stdout, versionText());
        return kExitAllBack;
    case Action::Fail:
        cli::refuseOptions(kProgram, scan.error);
        return kExitUsage;
    case Action::Run:
        break;
    }
    const UpdateOptions& options = scan.options;

    // The cameras: the words first, then each file in turn.
    QList<CameraEntry> given;
    for (const QString& word : options.addresses) {
        CameraEntry entry;
        QString error;
        if (!parseAddressWord(word, &entry, &error))
            return usageError(error);
        given << entry;
    }
    for (const QString& name : options.cameraFiles) {
        QByteArray text;
        QString error;
        if (!readInput(name, &text, &error))
            return usageError(QStringLiteral("--cameras %1: %2").arg(name, error));
        const CamerasParse parsed =
            parseCameraFile(text, name == QLatin1String("-") ? QStringLiteral("stdin") : name);
        if (!parsed.error.isEmpty())
            return usageError(parsed.error);
        given << parsed.cameras;
    }
    const CameraList list = mergeCameras(given, options.series);
    if (!list.error.isEmpty())
        return usageError(list.error);
    for (const QString& note : list.notes)
        complain(note);
    if (list.cameras.isEmpty()) {
        complain(QStringLiteral("no camera given: name addresses or a --cameras file"));
        return kExitNoCamera;
    }

    QString password;
    if (options.passwordFrom == PasswordFrom::Stdin) {
        QString error;
        if (!readPasswordLine(&password, &error))
            return usageError(QStringLiteral("--password-stdin: ") + error);
    } else if (options.passwordFrom == PasswordFrom::File) {
        QByteArray text;
        QString error;
        if (!readInput(options.passwordFile, &text, &error))
            return usageError(
                QStringLiteral("--password-file %1: %2").arg(options.passwordFile, error));
        password = firstLine(text);
        // Said, not refused: the file is the site's to keep, but it should be the owner's alone.
        const QFileInfo file(options.passwordFile);
        if (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
            complain(QStringLiteral("--password-file %1: other users may read it (chmod 600)")
                         .arg(options.passwordFile));
    }

    RunPlan plan = makePlan(options, list.cameras, password);
    if (!plan.error.isEmpty())
        return usageError(plan.error);
    for (auto it = options.packages.cbegin(); it != options.packages.cend(); ++it) {
        const QFileInfo file(it.value());
        if (!file.isFile() || !file.isReadable())
            return usageError(
                QStringLiteral("--package %1: no readable file of that name").arg(it.value()));
    }
    if (!options.report.isEmpty()) {
        const QFileInfo report(options.report);
        const QFileInfo folder(report.absolutePath());
        // The writer refuses a link and needs the folder; said before any camera is touched.
        if (report.isDir() || report.isSymLink() || !folder.isDir() || !folder.isWritable())
            return usageError(QStringLiteral("--report %1: the report cannot be written there")
                                  .arg(options.report));
    }

    cli::quietDebugLines(kProgram);
    QCoreApplication app(argc, argv);
    const QString uploader = findUploader();
    if (uploader.isEmpty())
        return usageError(QStringLiteral("%1 was found neither beside this program nor on PATH")
                              .arg(QLatin1String(kUploader)));
    // A closed terminal or pipe must not end a batch while packages are going out.
    std::signal(SIGPIPE, SIG_IGN);

    OutputForm form = OutputForm::Lines;
    if (options.json)
        form = OutputForm::Json;
    else if (::isatty(STDOUT_FILENO) && qgetenv("TERM") != "dumb")
        form = OutputForm::Terminal;

    SignalPipe signalPipe;
    UpdateRun run(plan, uploader, form, options.report);
    QObject::connect(&signalPipe, &SignalPipe::arrived, &run, &UpdateRun::signalled);
    QObject::connect(
        &run, &UpdateRun::finished, &app, [&app](int status) { app.exit(status); },
        Qt::QueuedConnection);
    run.start();
    return app.exec();
}

} // namespace updatecli
