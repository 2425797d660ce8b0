#pragma once

#include <cstdio>

// Waits until the descriptor under stream is readable or seconds have passed.
// Data that the stream has buffered already is not looked at.
// Returns 1 readable, 0 time-out, -1 error.
int waitReadable(FILE* stream, int seconds);
