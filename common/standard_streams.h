#pragma once

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no socket or file
// opened later takes their place and receives what is meant for standard output or error.
// False when one stays closed. Standard library and POSIX only: the uploader, camera-sim and
// the window call it first thing in main.
bool openStandardStreams();
