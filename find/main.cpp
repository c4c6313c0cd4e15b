#include "findrun.h"
#include "results.h"
#include "standard_streams.h"

int main(int argc, char** argv) {
    const bool outputClosed = !find::standardOutputOpen();
    // Before anything is opened: a closed descriptor would hand its number to a socket, and
    // the listing would go there.
    if (!openStandardStreams())
        return find::kExitOutputFailed;
    return find::runFind(argc, argv, outputClosed);
}
