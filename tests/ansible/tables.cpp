// Prints the tables that the Ansible collection keeps a copy of (plugins/module_utils/tables.py),
// as the C++ side has them: the outcomes, the camera series, the bounds of an update, the
// uploader's option scan and the batch report's columns. plugins_test.py compares each table, row
// and column with the copy, so the two cannot drift apart. One JSON object a line: {"table": NAME,
// "row": {...}}.
#include "batchreport.h"
#include "bounds.h"
#include "camera_series.h"
#include "outcome.h"
#include "uploader_options.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdio>

namespace {

QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

void print(const char* table, const QJsonObject& row) {
    const QJsonObject line{{"table", QLatin1String(table)}, {"row", row}};
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
}

// The bindings name every field: a new one stops the build here until it is printed too.
QJsonObject outcomeRow(const outcome::Outcome& o) {
    const auto& [name, exitStatus, message, resultText, success, sentence] = o;
    return {
        {"name", text(name)},
        {"exit_status", exitStatus == outcome::kNoStatus ? QJsonValue() : QJsonValue(exitStatus)},
        {"message", text(message)},
        {"result", text(resultText)},
        {"success", success},
        {"sentence", text(sentence)}};
}

QJsonObject seriesRow(const series::CameraSeries& s) {
    // The id is the program's own handle, no word of the series.
    const auto& [id, name, model, packageType, fileFilter, searchName, exchange, answerWait] = s;
    (void)id;
    return {{"name", text(name)},
            {"model", text(model)},
            {"package_type", text(packageType)},
            {"file_filter", text(fileFilter)},
            {"search_name", text(searchName)},
            {"exchange", exchange == series::Exchange::Broadcast ? "broadcast" : "multicast"},
            {"answer_wait_ms", static_cast<qint64>(answerWait.count())}};
}

qint64 wholeSeconds(std::chrono::milliseconds bound) {
    return std::chrono::duration_cast<std::chrono::seconds>(bound).count();
}

// The scan's letters and switches as its check answers for each printable character.
QJsonObject optionsRow() {
    QString letters;
    QJsonArray switches;
    for (char c = '!'; c <= '~'; ++c) {
        const char doubled[] = {'-', c, c};
        const char alone[] = {'-', c};
        if (uploader_options::readAsOption(std::string_view(doubled, sizeof doubled))) {
            letters += QLatin1Char(c);
        } else if (uploader_options::readAsOption(std::string_view(alone, sizeof alone))) {
            switches.append(QString::fromLatin1(alone, sizeof alone));
        }
    }
    return {{"letters", letters}, {"switches", switches}};
}

// The first characters after which a report's field gets a "'", as the writer answers for each
// character a field may start with.
QJsonObject formulaStartsRow() {
    QString starts;
    for (char c = 0; c < 127; ++c) {
        const QString field = QString(QLatin1Char(c)) + QStringLiteral("1");
        if (spreadsheetSafe(field) != field) {
            starts += QLatin1Char(c);
        }
    }
    return {{"characters", starts}};
}

} // namespace

int main() {
    for (const outcome::Outcome* o : outcome::kAll) {
        print("outcomes", outcomeRow(*o));
    }
    for (const outcome::Outcome* o : outcome::kBatchOnly) {
        print("batch_outcomes", outcomeRow(*o));
    }
    for (const series::CameraSeries* s : series::kAll) {
        print("series", seriesRow(*s));
    }
    print("bounds", {{"check_seconds", wholeSeconds(bounds::kReachabilityCheck)},
                     {"watch_seconds", wholeSeconds(bounds::kWatch)},
                     {"watch_longest_seconds", wholeSeconds(bounds::kWatchLongest)}});
    print("uploader_options", optionsRow());
    print("report_formula_starts", formulaStartsRow());
    const QString header = QString::fromUtf8(reportCsv({})).chopped(2);
    for (const QString& title : header.split(QLatin1Char(','))) {
        print("report_columns", {{"title", title}});
    }
    return 0;
}
