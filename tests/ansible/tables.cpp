// Prints the tables that the Ansible collection keeps a copy of, as the C++ side has them: the
// outcome table (common/outcome.h) and the batch report's header line (gui/batchreport.cpp).
// plugins_test.py compares its modules' copies with this output, so the two cannot drift apart.
// One JSON object a line.
#include "batchreport.h"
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
    print({{"report_header", QString::fromUtf8(reportCsv({}))}});
    return 0;
}
