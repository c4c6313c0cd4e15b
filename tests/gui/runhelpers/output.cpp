// Both channels, with pieces that lack their line feed, then exit status 3.
#include "helper.h"

int main() {
    helper::boundLife();
    helper::out("\nfirst\r\n\nlast");
    helper::err("bad \"x\"\nmore");
    return 3;
}
