// The back ends built into the library, by graphics API selector. A back end is part of the build when
// its header is: the header declares its GRAPHICS_BACKEND table, which its sources define.
#include "QvGraphics.h"

#if __has_include("Windows/QvGraphicsD3D11.h")
#include "Windows/QvGraphicsD3D11.h"
#define QV_BUILTIN_D3D11 (&Graphics_D3D11_BackEnd)
#else
#define QV_BUILTIN_D3D11 nullptr
#endif

// Named outright: a compiler cache does not see a header appear behind __has_include.
#include "Windows/QvGraphicsD3D9.h"
#define QV_BUILTIN_D3D9 (&Graphics_D3D9_BackEnd)

GRAPHICS_PLATFORM GraphicsPlatform = {QV_GRAPHICS_API_SOFTWARE, {nullptr, QV_BUILTIN_D3D9, QV_BUILTIN_D3D11}};

const GRAPHICS_BACKEND *Graphics_Platform_BuiltInBackEnd(int api)
{
    switch (api) {
    case QV_GRAPHICS_API_D3D9: return QV_BUILTIN_D3D9;
    case QV_GRAPHICS_API_D3D11: return QV_BUILTIN_D3D11;
    default: return nullptr;
    }
}
