# The cases that start the library start it in a real window with software rendering, so the suite has
# its own prefix. Those that share a start run first, side by side; the one that changes the screen's
# colour depth comes last among them.
set(SUITE_COST 10)
set(SUITE_OWN_PREFIX ON)
set(SUITE_RUN_FIRST LoaderThreadTest.cpp SoftwareGraphTest.cpp PngPixelTest.cpp SoftwarePrimitiveTest.cpp)
