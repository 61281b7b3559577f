// Quvel: a game library for Windows. This header is the whole public interface: every function,
// constant and record an application uses. Functions return 0 on success and -1 on failure, or a
// handle (a non-negative integer) and -1 on failure.
#pragma once

