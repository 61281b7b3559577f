// The table of entry points that the front end's platform layer calls. Start-up is not wired in yet:
// without a Startup entry the front end goes on to the next graphics API.
#include "../QvGraphicsD3D11.h"

const GRAPHICS_BACKEND Graphics_D3D11_BackEnd = {L"Direct3D 11"};
