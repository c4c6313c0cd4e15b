#pragma once
// One run of ipcamera-update: the options, the password, the cameras, the checks, the batch.

namespace updatecli {

// Exit status as ExitStatus says.
int runUpdate(int argc, char** argv);

} // namespace updatecli
