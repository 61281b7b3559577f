// Component letters and float bits, shared by both token formats.
#pragma once

#include <cstdint>

namespace qvsg {

// Fills swizzle[4] from 1 to 4 letters (xyzw or rgba), padding with the first; returns the letter
// count. Bad strings end the generator with a message.
int ParseComponents(const char *components, uint8_t swizzle[4]);

uint32_t FloatBits(float f);

}  // namespace qvsg
