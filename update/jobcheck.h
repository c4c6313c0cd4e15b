#pragma once
// The one check before an upload starts, for every front end: the window, the batch and the
// command line build their job here and send nothing when it is refused.

#include "camera_series.h"
#include "uploadjob.h"

#include <QString>

namespace jobcheck {

// What one job starts from: the fields as typed, the camera and its series.
struct JobInput {
    QString port;
    QString address;
    QString user;
    QString password;
    QString packageFile;
    // nullptr where no series is known; the uploader then names the missing model itself.
    const series::CameraSeries* series = nullptr;
};

// The fields a refusal can name. The password goes on standard input, whose first line only the
// uploader reads: it is refused for a line break alone.
enum class Field { Port, Address, Package, User, Password };

enum class Reason {
    None,
    Missing,          // empty after trimming
    ReadAsOption,     // the uploader's scan would take it for one of its options
    PortOutOfRange,   // no whole number from 1 to 65535
    WrongPackageKind, // the extension is not the camera series' package kind
    LineBreak,        // the uploader would read the password's first line only
};

struct Refusal {
    Reason reason = Reason::None;
    Field field = Field::Port;
    bool refused() const { return reason != Reason::None; }
    bool operator==(const Refusal& other) const {
        return reason == other.reason && (reason == Reason::None || field == other.field);
    }
};

// Which reasons a front end refuses itself.
enum class Scope {
    All,
    // Only what the uploader's own checks let through: a value read as an option, a package of
    // the other kind, a password with a line break. The main window leaves empty values and the
    // port's range to the uploader, whose messages its users know.
    BeyondUploaderChecks,
};

// The first refusal in the order of the uploader's arguments (port, address, package, user),
// each field's emptiness first, then the password's line break in either scope; Reason::None
// when the job may start.
Refusal check(const JobInput& input, Scope scope = Scope::All);

// The uploader's job for the input: values as typed, the model of the series.
UploadJob buildJob(const JobInput& input);

// Each front end names its fields with its own labels.
struct FieldNames {
    const char* port;
    const char* address;
    const char* package;
    const char* user;
    const char* password = "Password";
    // Where a front end has a package field per series, a package of the other kind is refused
    // with the name of the field it was put in.
    bool packageFieldPerSeries = false;
};
inline constexpr FieldNames kMainWindowNames{"Port", "IP der Kamera", "WebUI", "Admin"};
inline constexpr FieldNames kBatchWindowNames{"Port", "Camera", "Package", "Admin"};
// The batch window's package fields, one per series.
inline constexpr FieldNames kBatchWindowVgaNames{
    "Port", "Camera", "Web interface package (.bin)", "Admin", "Password", true};
inline constexpr FieldNames kBatchWindowHdNames{"Port",  "Camera",   "Firmware package (.pkg)",
                                                "Admin", "Password", true};
constexpr const FieldNames& batchWindowNames(series::Id id) {
    return id == series::Id::Vga ? kBatchWindowVgaNames : kBatchWindowHdNames;
}

// Which field or package and why, as one sentence without a full stop: "The field \"Admin\"
// begins with \"-\", which the uploader reads as an option"; empty for no refusal.
QString refusalText(const Refusal& refusal, const JobInput& input, const FieldNames& names);

// The output list's line: "ERROR: " and the sentence, "; nothing was started".
QString refusalItem(const Refusal& refusal, const JobInput& input, const FieldNames& names);

} // namespace jobcheck
