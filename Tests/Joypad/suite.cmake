# Its program opens no window: it runs with no X display and no Wine desktop (0.3 to 1.1
# processor-seconds less than inside a virtual desktop on an Xvfb of its own).
set(SUITE_NO_DISPLAY ON)
