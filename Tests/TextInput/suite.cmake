# The suite starts the library in a real window once for all its cases.
set(SUITE_TIMEOUT 600)
set(SUITE_COST 8)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS oleaut32 imm32)
