#pragma once
// The options and cameras of one run made into the batch's settings and cameras, after the
// window's job check, which must pass before any camera is touched.

#include "batchrun.h"
#include "cameras.h"
#include "jobcheck.h"
#include "options.h"

#include <QList>
#include <QString>

namespace updatecli {

struct RunPlan {
    BatchSettings settings;
    // The cameras the batch runs, in the order given.
    QList<BatchCamera> cameras;
    // The cameras whose series has no package: "Not started: no package for this series".
    QList<BatchCamera> withoutPackage;
    // A refusal naming the camera or option; empty when the run may start.
    QString error;
};

// The job check's refusals name the options and words of the command line.
inline constexpr jobcheck::FieldNames kCommandLineNames{"--port", "ADDRESS", "--package", "--user"};

RunPlan makePlan(const UpdateOptions& options, const QList<CameraEntry>& cameras,
                 const QString& password);

// The password's line: the first line of `text`, without its line end.
QString firstLine(const QByteArray& text);

} // namespace updatecli
