#include "application.h"
#include "ipcamera.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    prepareApplication();
    endOnSignals();
    IPCamera window;
    window.show();
    return runEventLoop();
}
