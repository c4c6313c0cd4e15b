// A progress line in two arrivals: the second half comes once the test has read the first.
#include "helper.h"

int main() {
    helper::boundLife();
    helper::err("progr");
    helper::awaitTest();
    helper::err("ess 40 100\nnote");
    helper::err(" two\nprogress 7");
    return 0;
}
