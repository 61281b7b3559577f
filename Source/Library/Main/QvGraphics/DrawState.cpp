// Draw state and draw screens: the one GRAPHICS_STATE that every drawing call reads, its setters, the
// draw-screen switch, 2D and 3D device transforms, subtractive-blend emulation and the settings snapshot.
#include "QvGraphics.h"

GRAPHICS_STATE GraphicsState;
