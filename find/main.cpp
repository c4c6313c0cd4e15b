/*
 * Hands the command line to runFind and returns its result as the exit status.
 */
#include "findrun.h"

int main(int argc, char** argv) {
    return find::runFind(argc, argv);
}
