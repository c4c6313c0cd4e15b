#pragma once

// Gives the running QApplication its version and its style; call before any widget exists.
void prepareApplication();

// Lets SIGTERM, SIGINT and SIGHUP end the program as the close button does: the event loop
// returns 0 and the window's destructor still runs. Call once, after the QApplication exists.
void endOnSignals();

// Whether one of those signals asked the program to end; the window then shows no more boxes.
bool endRequestedBySignal();

// Runs the event loop, or when one of those signals already ended a modal box of the window's
// construction, only passes through it; the program's exit status. Either way the application's
// aboutToQuit is emitted, which removes the uploader's copy.
int runEventLoop();
