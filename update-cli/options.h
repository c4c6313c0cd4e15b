#pragma once
// The command line of ipcamera-update, scanned into a value; nothing here reads a file or
// touches the network.

#include "bounds.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace series {
struct CameraSeries;
}

namespace updatecli {

// The name on its lines to standard error.
inline constexpr char kProgram[] = "ipcamera-update";

inline constexpr int kAtOnceMin = 1;
inline constexpr int kAtOnceMax = 16;
inline constexpr int kWatchMinSeconds = int(bounds::kWatchShortest.count());
inline constexpr int kWatchMaxSeconds = int(bounds::kWatchLongest.count());
inline constexpr int kWatchDefaultSeconds = int(bounds::kWatch.count());

enum class PasswordFrom { None, Stdin, File };

struct UpdateOptions {
    QStringList addresses;                        // ADDRESS[:PORT] words, as given
    QStringList cameraFiles;                      // --cameras, "-" for standard input
    const series::CameraSeries* series = nullptr; // --series: for cameras given without one
    QHash<QString, QString> packages;             // by package type ("bin", "pkg"): one per series
    QString port = QStringLiteral("80");
    QString user = QStringLiteral("admin");
    PasswordFrom passwordFrom = PasswordFrom::None;
    QString passwordFile;
    int atOnce = 1;
    bool oneFirst = false;
    bool force = false; // --force: also the cameras the journal shows with this package
    int watchSeconds = kWatchDefaultSeconds;
    QString report;
    bool json = false;
};

enum class Action { Run, Help, Version, Fail };

struct ScanResult {
    Action action = Action::Run;
    UpdateOptions options;
    QString error; // with Fail: what was wrong, naming the option
};

// The arguments without the program's name. "--opt VALUE" or "--opt=VALUE"; "--" ends the
// options; -h or --help wins over what follows it, but not over an error before it.
ScanResult scanOptions(const QStringList& arguments);

QString usageText();
// "ipcamera-update 1.2.2"
QString versionText();

// The exit statuses.
enum ExitStatus {
    kExitAllBack = 0,
    kExitNotAllBack = 1,
    kExitUsage = 2,
    kExitNoCamera = 3,
};

} // namespace updatecli
