#include "findrun.h"

#include "camerakey.h"
#include "camerasearch.h"
#include "command_line.h"
#include "options.h"
#include "results.h"
#include "search.h"

#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace find {

namespace {

// Host names still missing this long after the search are left out: a slow resolver must
// not hold up a fleet's script, and the program ends well within a second of the search.
constexpr int kNameWaitMs = 500;

void complain(const QString& message) {
    cli::complain(kProgram, message);
}

// Standard output, watched: a script must not take a lost listing for a complete one.
class Output {
public:
    explicit Output(bool closed) : closed_(closed) {}

    void line(const QString& line) { text(line + QLatin1Char('\n')); }

    void text(const QString& text) {
        written_ = true;
        const QByteArray bytes = text.toUtf8();
        if (std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout) !=
                static_cast<size_t>(bytes.size()) &&
            error_ == 0)
            error_ = errno;
    }

    // Flushes; false, with the reason on standard error, when what was written is lost.
    bool finish() {
        if (std::fflush(stdout) != 0 && error_ == 0)
            error_ = errno;
        if (!written_ || (!closed_ && error_ == 0))
            return true;
        complain(QStringLiteral("the output could not be written: %1")
                     .arg(closed_ ? QStringLiteral("standard output is closed")
                                  : QString::fromLocal8Bit(std::strerror(error_))));
        return false;
    }

private:
    bool closed_;
    bool written_ = false;
    int error_ = 0;
};

} // namespace

bool standardOutputOpen() {
    return ::fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF;
}

int runFind(int argc, char** argv, bool outputClosed) {
    Output output(outputClosed);
    // Everything about the options is settled before any socket exists.
    const ScanResult scan = scanOptions(cli::arguments(argc, argv));
    switch (scan.action) {
    case Action::Help:
        output.text(usageText());
        return output.finish() ? kExitFound : kExitOutputFailed;
    case Action::Version:
        output.line(versionText());
        return output.finish() ? kExitFound : kExitOutputFailed;
    case Action::Fail:
        cli::refuseOptions(kProgram, scan.error);
        return kExitBadOption;
    case Action::Search:
        break;
    }
    const FindOptions& options = scan.options;

    cli::quietDebugLines(kProgram);
    QCoreApplication app(argc, argv);
    const QStringList usable = searchInterfaceNames();
    for (const QString& name : options.interfaces) {
        if (!usable.contains(name)) {
            complain(QStringLiteral("--interface %1: no such interface is up, or it is the "
                                    "loop-back (the interfaces: %2)")
                         .arg(name, usable.isEmpty() ? QStringLiteral("none")
                                                     : usable.join(QStringLiteral(", "))));
            return kExitBadOption;
        }
    }

    discovery::CameraSearch search(nullptr, searchPlan(options));
    QList<FoundCamera> answers;
    QHash<quint32, QString> names;
    QObject::connect(
        &search, &discovery::CameraSearch::cameraFound, &app,
        [&](int, const discovery::FoundCamera& found) { answers.append(listedCamera(found)); });
    // By address: a camera of both series answers under one name.
    QObject::connect(&search, &discovery::CameraSearch::hostNameFound, &app,
                     [&](int, const discovery::FoundCamera& found) {
                         names.insert(QHostAddress(found.address).toIPv4Address(), found.hostName);
                     });
    // Both exchanges start here, together: what they sent is known at once.
    search.start();
    if (search.copiesSent() == 0) {
        search.stop();
        complain(QStringLiteral("no request could be sent: %1.")
                     .arg(search.failures().join(QStringLiteral("; "))));
        return kExitNothingSent;
    }
    // The one that did not start is named, the other one still searches.
    const qsizetype told = search.failures().size();
    for (const QString& failure : search.failures())
        complain(failure);

    int status = kExitFound;
    bool reported = false;
    auto report = [&] {
        if (reported)
            return;
        reported = true;
        QList<FoundCamera> cameras = listedCameras(answers);
        // A camera that answered from one of this machine's links is in its neighbour table.
        const QList<Neighbour> neighbours =
            options.json ? readNeighbourTable() : QList<Neighbour>();
        for (FoundCamera& camera : cameras) {
            camera.hostname = names.value(camera.address);
            camera.mac = neighbourMac(neighbours, addressText(camera.address));
            output.line(options.json ? cameraJson(camera) : cameraLine(camera));
        }
        const discovery::LostAnswers lost = search.lostAnswers();
        if (lost != discovery::LostAnswers::None)
            complain(discovery::lostAnswersText(lost));
        if (cameras.isEmpty()) {
            complain(
                noAnswerLine(search.askedInterfaces(), search.failures(), answerPorts(options)));
            status = kExitNoAnswer;
        } else {
            // What failed only at the end, a group that could not be left.
            for (qsizetype i = told; i < search.failures().size(); ++i)
                complain(search.failures().at(i));
        }
        if (lost == discovery::LostAnswers::LostAgain)
            status = kExitAnswersLost;
        if (!output.finish())
            status = kExitOutputFailed;
        std::fflush(stderr);
        app.quit();
    };
    QTimer nameBound;
    nameBound.setSingleShot(true);
    QObject::connect(&nameBound, &QTimer::timeout, &app, report);
    QObject::connect(&search, &discovery::CameraSearch::finished, &app, [&] {
        if (search.lookUpsRunning() == 0)
            report();
        else
            nameBound.start(kNameWaitMs);
    });
    QObject::connect(&search, &discovery::CameraSearch::lookUpsEnded, &app, [&] {
        if (search.isRunning())
            return;
        nameBound.stop();
        report();
    });
    app.exec();
    // A look-up still running is abandoned with the search; nothing waits for its thread.
    search.stop();
    return status;
}

} // namespace find
