// Queuing a graph's load job: its parameters are packed twice, first into no block to measure them.
#pragma once

#include "QvASyncLoad.h"
#include "QvMemory.h"

// pack(block, &position) packs the parameters; the job queued, or null (nothing is left allocated).
template <class Pack> ASYNC_LOAD_JOB *Graphics_QueueLoadJob(ASYNC_LOAD_JOB_FUNCTION body, Pack pack)
{
    int position = 0;
    pack(nullptr, &position);
    if (position < 0) return nullptr;
    ASYNC_LOAD_JOB *job = ASyncLoad_AllocJob(position);
    if (!job) return nullptr;
    job->function = body;
    position = 0;
    pack(job->parameters, &position);
    if (ASyncLoad_AddJob(job) < 0) {
        QV_FREE(job);
        return nullptr;
    }
    return job;
}
