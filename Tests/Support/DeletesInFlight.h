// Handles deleted while their asynchronous loads are pending, as a game deletes what a level was
// loading when it leaves the level: the shared steps of the graph, font and sound cases.
#pragma once

#include "Quvel.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <vector>

// With asynchronous loading on, makes handles with make(i) and deletes them with erase: `each` of
// them deleted as soon as it is made (its job not yet started, or just started), then `batch` made
// first and deleted after (running and queued jobs mixed). Every make must give a handle and every
// delete 0. The handles, all deleted.
inline std::vector<int> DeleteWhileLoading(const std::function<int(int)> &make, const std::function<int(int)> &erase,
                                           int each, int batch)
{
    std::vector<int> handles;
    SetUseASyncLoadFlag(1);
    for (int i = 0; i < each; ++i) {
        handles.push_back(make(i));
        EXPECT_GE(handles.back(), 0) << i;
        EXPECT_EQ(0, erase(handles.back())) << "deleted at once, " << i;
    }
    for (int i = 0; i < batch; ++i) handles.push_back(make(i));
    SetUseASyncLoadFlag(0);
    for (size_t i = (size_t)each; i < handles.size(); ++i) {
        EXPECT_GE(handles[i], 0) << i;
        EXPECT_EQ(0, erase(handles[i])) << "deleted after the batch, " << i;
    }
    return handles;
}

