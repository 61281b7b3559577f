// Queuing a graph's load job: its parameters are packed twice, first into no block to measure them.
#pragma once

#include "QvASyncLoad.h"
#include "QvMemory.h"

// pack(block, &position) packs the parameters. The handles the job loads into (negative entries
// skipped) are marked as loading before the job can run. 0 when queued, else -1 with nothing left
// allocated or marked.
template <class Pack>
int Graphics_QueueLoadJob(ASYNC_LOAD_JOB_FUNCTION body, const int *handles, int handleCount, Pack pack)
{
    int position = 0;
    pack(nullptr, &position);
    if (position < 0) return -1;
    ASYNC_LOAD_JOB *job = ASyncLoad_AllocJob(position);
    if (!job) return -1;
    job->function = body;
    position = 0;
    pack(job->parameters, &position);
    if (ASyncLoad_AddHandlesJob(job, handles, handleCount) < 0) {
        QV_FREE(job);
        return -1;
    }
    return 0;
}
