/*
 * Decides whether a job may start and words the reason when it may not. The check walks the fields
 * through one lookup of values and stops at its first refusal. That refusal, with the same input
 * and a front end's labels, then goes to the text functions, which look the label up by the same
 * field. Building the job is a separate step that checks nothing, so the check has to come first.
 */
#include "jobcheck.h"

#include "uploader_options.h"

#include <QFileInfo>

namespace jobcheck {

namespace {

QString fromView(std::string_view text) {
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// Returns a reference into the input, so the input must outlive it. User is handled after the
// switch, which gives every path a return.
const QString& valueOf(const JobInput& input, Field field) {
    switch (field) {
    case Field::Port:
        return input.port;
    case Field::Address:
        return input.address;
    case Field::Package:
        return input.packageFile;
    case Field::Password:
        return input.password;
    case Field::User:
        break;
    }
    return input.user;
}

const char* nameOf(const FieldNames& names, Field field) {
    switch (field) {
    case Field::Port:
        return names.port;
    case Field::Address:
        return names.address;
    case Field::Package:
        return names.package;
    case Field::Password:
        return names.password;
    case Field::User:
        break;
    }
    return names.user;
}

// Text such as "80a" or "-1" fails the conversion, "0" converts but lies below the range, and
// "65536" lies above it.
bool portInRange(const QString& trimmed) {
    bool ok = false;
    const uint port = trimmed.toUInt(&ok);
    return ok && port >= 1 && port <= 65535;
}

} // namespace

Refusal check(const JobInput& input, Scope scope) {
    const bool all = scope == Scope::All;
    for (const Field field : {Field::Port, Field::Address, Field::Package, Field::User}) {
        const QString value = valueOf(input, field).trimmed();
        if (value.isEmpty()) {
            if (all) {
                return {Reason::Missing, field};
            }
            // An empty value ends this field's tests: the narrower scope leaves it alone, and
            // neither the option test nor the package test sees an empty string.
            continue;
        }
        if (uploader_options::readAsOption(value.toStdString())) {
            return {Reason::ReadAsOption, field};
        }
        if (all && field == Field::Port && !portInRange(value)) {
            return {Reason::PortOutOfRange, field};
        }
        // Without a known series there is no kind to compare with, so any package passes here.
        if (field == Field::Package && input.series &&
            series::byPackagePath(value.toStdString()) != input.series) {
            return {Reason::WrongPackageKind, field};
        }
    }
    // Blanks around it go, as the uploader's input is made; a break inside would cut it short.
    if (input.password.trimmed().contains(QLatin1Char('\n')) ||
        input.password.trimmed().contains(QLatin1Char('\r'))) {
        return {Reason::LineBreak, Field::Password};
    }
    return {};
}

UploadJob buildJob(const JobInput& input) {
    UploadJob job;
    job.port = input.port;
    job.ipAddress = input.address;
    job.model = input.series ? fromView(input.series->model) : QString();
    job.packageFile = input.packageFile;
    job.user = input.user;
    job.password = input.password;
    return job;
}

QString refusalText(const Refusal& refusal, const JobInput& input, const FieldNames& names) {
    const QString field =
        QStringLiteral("The field \"%1\"").arg(QString::fromUtf8(nameOf(names, refusal.field)));
    switch (refusal.reason) {
    case Reason::None:
        break;
    case Reason::Missing:
        return field + QStringLiteral(" is empty");
    case Reason::ReadAsOption:
        return field + QStringLiteral(" begins with \"-\", which the uploader reads as an option");
    case Reason::PortOutOfRange:
        return field + QStringLiteral(" holds no port from 1 to 65535");
    case Reason::LineBreak:
        return field +
               QStringLiteral(" holds a line break, and the uploader reads its first line only");
    case Reason::WrongPackageKind: {
        const QString opening = names.packageFieldPerSeries
                                    ? field + QStringLiteral(": the package")
                                    : QStringLiteral("The package");
        // The three values go in through one arg call, so a "%2" inside a file name stays as it
        // is. A null series gives empty words instead of a null access.
        return opening +
               QStringLiteral(" \"%1\" is no package for a camera of the %2 series, "
                              "which takes .%3 files")
                   .arg(QFileInfo(input.packageFile.trimmed()).fileName(),
                        fromView(input.series ? input.series->name : std::string_view()),
                        fromView(input.series ? input.series->packageType : std::string_view()));
    }
    }
    return QString();
}

QString refusalItem(const Refusal& refusal, const JobInput& input, const FieldNames& names) {
    // For port "0" in the main window the line reads: ERROR: The field "Port" holds no port from 1
    // to 65535; nothing was started.
    if (!refusal.refused()) {
        return QString();
    }
    return QStringLiteral("ERROR: ") + refusalText(refusal, input, names) +
           QStringLiteral("; nothing was started");
}

} // namespace jobcheck
