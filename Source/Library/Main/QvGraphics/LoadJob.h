// Queuing a graph's load job: the handles it loads into (negative entries skipped) are marked as
// loading before the job can run. 0 when queued, else -1 with nothing left allocated or marked.
#pragma once

#include "QvASyncLoad.h"

template <class Pack>
int Graphics_QueueLoadJob(ASYNC_LOAD_JOB_FUNCTION body, const int *handles, int handleCount, Pack pack)
{
    return ASyncLoad_QueueHandlesJob(body, handles, handleCount, pack);
}
