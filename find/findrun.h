#pragma once
// One run of ipcamera-find: the options, the search, the host names, the output.

namespace find {

// Exit status as ExitStatus says.
int runFind(int argc, char** argv);

} // namespace find
