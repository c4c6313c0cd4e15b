// The camera search slots of the main window.
#include "ipcamera.h"

void IPCamera::FindIPCamera() {}

void IPCamera::okPushButton() {}

int IPCamera::sendBroadcast(const char*, uint, const char*, ulong, uint) {
    return -1;
}

int IPCamera::sendMulticast(const char*, uint, const char*, ulong, uint) {
    return -1;
}
