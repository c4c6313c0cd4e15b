#pragma once
// One run of ipcamera-find: the options, the search, the host names, the output.

namespace find {

// Whether descriptor 1 is open; asked before the standard streams are guarded.
bool standardOutputOpen();

// Exit status as ExitStatus says; outputClosed: standard output was closed at the start, so
// that a listing written to the /dev/null in its place counts as lost.
int runFind(int argc, char** argv, bool outputClosed);

} // namespace find
