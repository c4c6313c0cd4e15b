#include "plan.h"

#include "camera_series.h"
#include "uploadjob.h"

namespace updatecli {

namespace {

QString fromView(std::string_view text) {
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QString optionRefusal(const QString& option, const QString& value) {
    return QStringLiteral("%1 '%2' begins with \"-\", which the uploader reads as an option")
        .arg(option, value);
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

    // Values the uploader's scan would take as options: refused before anything starts.
    if (readAsOption(options.user.trimmed())) {
        plan.error = optionRefusal(QStringLiteral("--user"), options.user);
        return plan;
    }
    for (auto it = options.packages.cbegin(); it != options.packages.cend(); ++it) {
        if (readAsOption(it.value().trimmed())) {
            plan.error = optionRefusal(QStringLiteral("--package"), it.value());
            return plan;
        }
        const series::CameraSeries* kind = series::byPackagePath(it.value().toStdString());
        if (!kind || fromView(kind->packageType) != it.key()) {
            plan.error =
                QStringLiteral("--package '%1' is no package of its series").arg(it.value());
            return plan;
        }
    }
    for (const CameraEntry& entry : cameras) {
        const QString type = fromView(entry.series->packageType);
        BatchCamera camera{entry.address, entry.series->id, entry.interfaceName, entry.hostName,
                           entry.port};
        const QString port = camera.port.isEmpty() ? options.port : camera.port;
        const int number = port.toInt();
        if (number < 1 || number > 65535) {
            plan.error = QStringLiteral("%1: the port is a number from 1 to 65535, not '%2'")
                             .arg(entry.address, port);
            return plan;
        }
        if (options.packages.contains(type))
            plan.cameras << camera;
        else
            plan.withoutPackage << camera;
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
