// Starting the library in a window from a child process of the test program.
#pragma once

#include "FakeBackEnd.h"

#include <string>

// Starts the library windowed with the log on in the folder named, checks what graphics made of it,
// ends it and writes "start <result>" and each failed check into result.txt there.
int RunStartChild(const char *folder);

// Runs this program as such a child with extra environment variables ("NAME=value") and returns the
// child's result text and its log.
struct START_RUN {
    std::string result;
    std::wstring log;
};
START_RUN RunStart(const char *folder, const wchar_t *environment = nullptr);
