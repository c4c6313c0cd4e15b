#pragma once

#include "uploaderfile.h"

// Writes the line of a notice; a failure is also shown in a box, unless an end signal asked the
// program to end.
void reportNotice(const UploaderNotice& notice);
