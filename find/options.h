#pragma once
// The command line of ipcamera-find, scanned into a value; nothing here touches the network.

#include <QString>
#include <QStringList>

namespace find {

// The name on its lines to standard error.
inline constexpr char kProgram[] = "ipcamera-find";

inline constexpr int kWaitMinMs = 100;
inline constexpr int kWaitMaxMs = 5000;
inline constexpr int kWaitDefaultMs = 500;

struct FindOptions {
    bool vga = true;
    bool hd = true;
    int waitMs = kWaitDefaultMs;
    QStringList interfaces; // empty: every interface the window would ask
    bool names = true;
    bool json = false;
};

enum class Action { Search, Help, Version, Fail };

struct ScanResult {
    Action action = Action::Search;
    FindOptions options;
    QString error; // with Fail: what was wrong, naming the option
};

// The arguments without the program's name. Options may be written "--wait 300" or
// "--wait=300"; -h or --help wins over what follows it, but not over an error before it.
ScanResult scanOptions(const QStringList& arguments);

QString usageText();
// "ipcamera-find 1.2.2"
QString versionText();

// The bound on one exchange's whole run: the window's three seconds, or two wait periods
// when they are longer, so that a camera that answers late in the first one is still heard.
long long exchangeLimitMs(int waitMs);

} // namespace find
