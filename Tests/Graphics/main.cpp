// The graphics tests: most run the front end on a fake device; a few start the whole library in a
// window, as child processes of this program so that each run has a log and a process of its own.
#include "WindowStart.h"

#include <cstring>

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--child-start") == 0) return RunStartChild(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "--child-full-screen") == 0) return RunFullScreenChild(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
