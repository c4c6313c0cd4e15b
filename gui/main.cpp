#include "application.h"
#include "ipcamera.h"
#include "standard_streams.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[]) {
    // Before the X connection: on a closed descriptor 2 it would receive the debug lines.
    if (!openStandardStreams())
        return 1;
    QApplication app(argc, argv);
    prepareApplication();
    endOnSignals();
    IPCamera window;
    window.show();
    // Once the window is up, so that the question stands in front of it.
    QTimer::singleShot(0, &window, [&window] { window.offerUnfinishedBatch(); });
    return runEventLoop();
}
