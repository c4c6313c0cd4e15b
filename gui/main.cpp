#include "application.h"
#include "ipcamera.h"
#include "standard_streams.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // Before the X connection: on a closed descriptor 2 it would receive the debug lines.
    if (!openStandardStreams())
        return 1;
    QApplication app(argc, argv);
    prepareApplication();
    endOnSignals();
    IPCamera window;
    window.show();
    return runEventLoop();
}
