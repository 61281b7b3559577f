// The shell tests run in real windows; a few start this program again as a second process.
#include "ShellFixture.h"

#include <cstring>

int RunSecondInstanceChild();
int RunFullScreenChild(const char *resultFile);
int RunAbortChild(const char *where);

int main(int argc, char **argv)
{
    // The shell is tested on its own; the graphics suite starts the library with graphics.
    System.GraphicsDisabled = 1;
    if (argc >= 2 && std::strcmp(argv[1], "--child-second-instance") == 0) return RunSecondInstanceChild();
    if (argc >= 3 && std::strcmp(argv[1], "--child-full-screen") == 0) return RunFullScreenChild(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "--child-abort") == 0) return RunAbortChild(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
