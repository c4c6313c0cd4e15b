// Says it runs, then waits until it is ended.
#include "helper.h"

int main() {
    helper::boundLife();
    helper::out("started\n");
    for (;;) {
        ::pause();
    }
}
