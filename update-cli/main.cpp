/*
 * Hands the command line to runUpdate and returns its status.
 */
#include "runupdate.h"

int main(int argc, char** argv) {
    return updatecli::runUpdate(argc, argv);
}
