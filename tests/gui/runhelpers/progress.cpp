// The progress lines of a whole upload, then the uploader's success lines.
#include "helper.h"

int main() {
    helper::boundLife();
    helper::err("progress 0 200\nprogress 100 200\nprogress 200 200\nwaiting\n");
    helper::out("\nStarting update ...\n\nFile transfer successfully, please wait until the "
                "camera is restarting!\n\nThis may take several minutes ...\n\n");
    return 0;
}
