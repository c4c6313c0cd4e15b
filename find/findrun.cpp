#include "findrun.h"

#include "answerinterface.h"
#include "options.h"
#include "results.h"
#include "search.h"

#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

namespace find {

namespace {

// Host names still missing this long after the search are left out: a slow resolver must
// not hold up a fleet's script.
constexpr int kNameWaitMs = 1000;

void writeLine(std::FILE* stream, const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

void complain(const QString& message) {
    writeLine(stderr, QStringLiteral("ipcamera-find: ") + message);
}

// The cameras as they answer, and their host names, looked up at once in the background.
class Collector : public QObject {
public:
    Collector(const FindOptions& options, QList<InterfaceNet> nets, QObject* parent)
        : QObject(parent), options_(options), nets_(std::move(nets)) {}

    void add(const Answer& answer, const QStringList& askedNames) {
        FoundCamera camera;
        camera.address = answer.address;
        camera.series = answer.series;
        camera.interfaceName =
            answerInterface(answer.address, answer.arrivalIndex, nets_, askedNames);
        answers_.append(camera);
        if (!options_.names || names_.contains(answer.address) || lookups_.contains(answer.address))
            return;
        const QString text = addressText(answer.address);
        const quint32 address = answer.address;
        lookups_.insert(address, QHostInfo::lookupHost(
                                     text, this, [this, address, text](const QHostInfo& info) {
                                         lookups_.remove(address);
                                         // A failed reverse lookup hands back the address itself.
                                         const QString name = info.error() == QHostInfo::NoError
                                                                  ? info.hostName()
                                                                  : QString();
                                         names_.insert(address, name == text ? QString() : name);
                                         if (lookups_.isEmpty() && onNamesDone_)
                                             onNamesDone_();
                                     }));
    }

    // Calls done once no lookup is left, or at once when none is.
    void whenNamesDone(std::function<void()> done) {
        if (lookups_.isEmpty()) {
            done();
            return;
        }
        onNamesDone_ = std::move(done);
    }

    bool namesPending() const { return !lookups_.isEmpty(); }

    QList<FoundCamera> cameras() const {
        QList<FoundCamera> cameras = listedCameras(answers_);
        for (FoundCamera& camera : cameras)
            camera.hostname = names_.value(camera.address);
        return cameras;
    }

private:
    FindOptions options_;
    QList<InterfaceNet> nets_;
    QList<FoundCamera> answers_;
    QHash<quint32, QString> names_;
    QHash<quint32, int> lookups_;
    std::function<void()> onNamesDone_;
};

} // namespace

int runFind(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Everything about the options is settled before any socket exists.
    const ScanResult scan = scanOptions(arguments);
    switch (scan.action) {
    case Action::Help:
        std::fputs(usageText().toUtf8().constData(), stdout);
        return kExitFound;
    case Action::Version:
        writeLine(stdout, versionText());
        return kExitFound;
    case Action::Fail:
        complain(scan.error);
        writeLine(stderr, QStringLiteral("Try 'ipcamera-find --help' for more information."));
        return kExitBadOption;
    case Action::Search:
        break;
    }
    const FindOptions& options = scan.options;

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

    SearchPlan plan;
    plan.vga = options.vga;
    plan.hd = options.hd;
    plan.waitMs = options.waitMs;
    plan.interfaces = options.interfaces;

    Search search;
    Collector collector(options, interfaceNets(), nullptr);
    QObject::connect(&search, &Search::answered, &collector,
                     [&](const Answer& answer) { collector.add(answer, search.askedNames()); });
    if (!search.start(plan)) {
        complain(QStringLiteral("no request could be sent: %1.")
                     .arg(search.failures().join(QStringLiteral("; "))));
        return kExitNothingSent;
    }
    // The one that did not start is named, the other one still searches.
    for (const QString& failure : search.failures())
        complain(failure);

    int status = kExitFound;
    bool reported = false;
    auto report = [&] {
        if (reported)
            return;
        reported = true;
        const QList<FoundCamera> cameras = collector.cameras();
        for (const FoundCamera& camera : cameras)
            writeLine(stdout, options.json ? cameraJson(camera) : cameraLine(camera));
        if (cameras.isEmpty()) {
            writeLine(stderr, QStringLiteral("ipcamera-find: ") +
                                  noAnswerLine(search.askedInterfaces(), search.failures(),
                                               answerPorts(plan)));
            status = kExitNoAnswer;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        app.quit();
    };
    QTimer nameBound;
    nameBound.setSingleShot(true);
    QObject::connect(&nameBound, &QTimer::timeout, &app, report);
    QObject::connect(&search, &Search::finished, &app, [&] {
        nameBound.start(kNameWaitMs);
        collector.whenNamesDone([&] {
            nameBound.stop();
            report();
        });
    });
    app.exec();
    // A lookup that still runs would hold the end of the program up until the resolver gives
    // up; what there was to say is said.
    if (collector.namesPending())
        std::_Exit(status);
    return status;
}

} // namespace find
