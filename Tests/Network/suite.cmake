# The suite starts the library once; its peers are plain WinSock threads on the loopback address.
set(SUITE_TIMEOUT 600)
set(SUITE_COST 50)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS ws2_32)
