// An upload with "-W": the package goes out, the camera goes away; when the test says "back"
// it comes back after 7 s, on anything else it never does (exit status 247).
#include "helper.h"

int main() {
    helper::boundLife();
    helper::err("progress 10 10\nwaiting\n");
    helper::out("\nStarting update ...\n\nFile transfer successfully, please wait until the "
                "camera is restarting!\n\nThis may take several minutes ...\n\n");
    helper::err("watching\n");
    helper::out("The camera is restarting ...\n");
    helper::err("restarting\n");
    return helper::cameraBackWhenTold();
}
