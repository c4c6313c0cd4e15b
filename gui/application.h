#pragma once

// Gives the running QApplication its version and its style; call before any widget exists.
void prepareApplication();
