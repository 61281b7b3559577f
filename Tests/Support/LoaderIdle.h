// Counts taken after asynchronous loads (memory blocks, handles, threads) wait until the loader is
// done with them: a loader thread frees its job a moment after the job has ended the last of its
// handles, so a game can see every load ended while the loader still holds the job's blocks.
#pragma once

#include "QvASyncLoad.h"
#include "QvMemory.h"
#include "Quvel.h"

#include <gtest/gtest.h>

#include <windows.h>

// Pumps, as a game's loop does (the loader threads' requests to the main thread are served there),
// until the loader holds no job, queued or running, then once more: the pump frees the pictures that
// the last jobs left to the main thread. 20 s at most; a failure says how many jobs were left.
inline ::testing::AssertionResult LoaderIdle()
{
    constexpr DWORD kLimitMs = 20000;
    const DWORD start = GetTickCount();
    int jobs;
    while ((jobs = ASyncLoad_GetJobCount()) > 0 && GetTickCount() - start < kLimitMs) {
        PumpMessages();
        Sleep(1);
    }
    if (jobs > 0)
        return ::testing::AssertionFailure() << "the loader still held " << jobs << " jobs (queued or running) after "
                                             << kLimitMs / 1000 << " s";
    PumpMessages();
    return ::testing::AssertionSuccess();
}

// The library's live blocks once the loader holds no job.
inline int BlocksOnceLoaderIdle()
{
    EXPECT_TRUE(LoaderIdle());
    return Memory_GetBlockCount();
}
