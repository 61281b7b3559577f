# The cases that start the library start it in a real window with software rendering, so the suite has
# its own prefix. Those that share a start run first, side by side; the one that changes the screen's
# colour depth comes last among them. The loader threads' case of 30,000 loads one at a time takes 6-13 s
# of it, first, on the suite's first start (which has made one loader thread only).
set(SUITE_COST 20)
set(SUITE_OWN_PREFIX ON)
set(SUITE_RUN_FIRST LoaderThreadTest.cpp SoftwareGraphTest.cpp PngPixelTest.cpp SoftwarePrimitiveTest.cpp)
