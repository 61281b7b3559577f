// night-drive: the demo program. Its animation arrives with the library's graphics.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return 0;
}
