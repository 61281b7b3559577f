# Whole programs on the renderer a machine without a usable Direct3D 11 gets: the suite runs only as
# its fallback entry (Direct3D 11 not loadable), in a prefix of its own, inside a virtual desktop so
# that the full-screen cases can change the display mode.
set(SUITE_TIMEOUT 300)
set(SUITE_COST 25)
set(SUITE_OWN_PREFIX ON)
set(SUITE_FALLBACK ONLY)
