#pragma once

#include "uploadjob.h"

#include <QString>
#include <optional>

// What the window keeps between runs: the port, the user name and the folder of the last
// package, written when a job starts, and the batch's "Wait for the restart", written when a
// batch starts. Never the password.
struct RememberedFields {
    std::optional<QString> port;
    std::optional<QString> user;
    std::optional<QString> packageFolder;
    // Only whole seconds within the field's range; anything else is as if nothing were kept.
    std::optional<int> watchSeconds;
};

// The settings file in the user's configuration folder. Asked anew each time, so that a changed
// XDG_CONFIG_HOME counts (Qt's own default paths are fixed at their first use).
QString rememberedFieldsFile();

// What `file` holds; nothing when it does not exist. Only a regular file is read: anything else
// (a FIFO, a device, a folder) and a file too large for ours is passed over with a debug line.
RememberedFields readRememberedFields(const QString& file);

// Keeps the job's trimmed port and user name, and the folder of its package when it names one;
// a `file` that is there but no regular file is left as it is, with a debug line.
void writeRememberedFields(const QString& file, const UploadJob& job);

// Keeps the batch's "Wait for the restart".
void writeRememberedWatch(const QString& file, int seconds);
