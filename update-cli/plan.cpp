#include "plan.h"

#include "camera_series.h"
#include "jobcheck.h"
#include "output.h"

namespace updatecli {

namespace {

QString fromView(std::string_view text) {
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

} // namespace

RunPlan makePlan(const UpdateOptions& options, const QList<CameraEntry>& cameras,
                 const QString& password) {
    RunPlan plan;
    BatchSettings& s = plan.settings;
    s.port = options.port;
    s.user = options.user;
    s.password = password;
    s.seriesPackages = options.packages;
    s.atOnce = options.atOnce;
    s.oneFirst = options.oneFirst;
    s.force = options.force;
    s.watchSeconds = options.watchSeconds;

    for (const CameraEntry& entry : cameras) {
        const BatchCamera camera{entry.address, entry.series->id, entry.interfaceName,
                                 entry.hostName, entry.port};
        if (!options.packages.contains(fromView(entry.series->packageType))) {
            plan.withoutPackage << camera;
            continue;
        }
        // The window's one check, before any camera is touched: a refusal ends the run.
        const jobcheck::JobInput input = batchJobInput(s, camera);
        const jobcheck::Refusal refusal = jobcheck::check(input);
        if (refusal.refused()) {
            plan.error = cameraLabel(camera) + QStringLiteral(": ") +
                         jobcheck::refusalText(refusal, input, kCommandLineNames);
            plan.cameras.clear();
            plan.withoutPackage.clear();
            return plan;
        }
        plan.cameras << camera;
    }
    return plan;
}

QString firstLine(const QByteArray& text) {
    qsizetype end = text.indexOf('\n');
    if (end < 0)
        end = text.size();
    QByteArray line = text.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

} // namespace updatecli
