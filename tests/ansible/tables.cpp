// Prints the tables that the Ansible collection keeps a copy of, as the C++ side has them: the
// outcome table (common/outcome.h), the series' names and model words (common/camera_series.h),
// the bounds of an update (common/bounds.h) and the batch report's header line.
// plugins_test.py compares its modules' copies with this output, so the two cannot drift apart.
// One JSON object a line.
#include "batchreport.h"
#include "bounds.h"
#include "camera_series.h"
#include "outcome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {

QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

void print(const QJsonObject& object) {
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
}

} // namespace

int main() {
    for (const outcome::Outcome* o : outcome::kAll) {
        print({{"outcome", text(o->name)},
               {"exit_status", o->exitStatus},
               {"message", text(o->message)},
               {"result", text(o->resultText)},
               {"success", o->success}});
    }
    for (const series::CameraSeries* s : series::kAll) {
        print({{"series", text(s->name)}, {"model", text(s->model)}});
    }
    const auto seconds = [](auto bound) {
        return static_cast<qint64>(std::chrono::duration_cast<std::chrono::seconds>(bound).count());
    };
    print({{"check_seconds", seconds(bounds::kReachabilityCheck)},
           {"watch_seconds", seconds(bounds::kWatch)},
           {"watch_longest_seconds", seconds(bounds::kWatchLongest)}});
    print({{"report_header", QString::fromUtf8(reportCsv({}))}});
    return 0;
}
