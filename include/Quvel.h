// Quvel: a game library for Windows. This header is the whole public interface: every function,
// constant and record an application uses. Functions return 0 on success and -1 on failure, or a
// handle (a non-negative integer) and -1 on failure.
#pragma once


// ---- Log ----
// Switches the log file "Log.txt" (and the debugger output) on (non-zero) or off (0). May be called
// before the library starts; an application that wants no log file calls SetLogOutput(0) first.
int SetLogOutput(int on);

// ---- Random numbers ----
// A uniform random integer from 0 to max inclusive (max = -1 gives 0; a negative max gives values
// from max + 1 to 0).
int GetRandomInt(int max);
