#pragma once
// ipcamera-find's options as a plan for the window's own search, and its cameras as rows of
// the listing. The search itself is discovery::CameraSearch, the same as the window's.

#include "camerasearch.h"
#include "options.h"
#include "results.h"

#include <QList>
#include <QStringList>

namespace find {

// Both exchanges at once, each only where --series asks for it, through --interface's
// interfaces, with --wait's wait period and its bound, and host names unless --no-names.
discovery::SearchPlan searchPlan(const FindOptions& options);

// The names of the interfaces the window would send through, in the system's order; lists
// only, sends nothing.
QStringList searchInterfaceNames();

// The UDP ports the answers come back to, for the no-answer line.
QList<unsigned> answerPorts(const FindOptions& options);

// One answer of the search as a row of the listing; its host name, if any, comes later.
FoundCamera listedCamera(const discovery::FoundCamera& found);

} // namespace find
