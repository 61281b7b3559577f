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

// ---- Colours ----
// The colour value of the drawing calls for red, green and blue from 0 to 255. May be called before
// the library starts (the value then suits a 32-bit or hardware screen).
unsigned int PackScreenColor(int red, int green, int blue);
// Splits a colour value made by PackScreenColor into red, green and blue from 0 to 255.
int UnpackScreenColor(unsigned int color, int *red, int *green, int *blue);
