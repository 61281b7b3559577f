// How many font handles a game can still make: made until creation fails (100 at most), then deleted
// again. A count that stays the same shows that nothing in between gained or lost a font handle.
#pragma once

#include "Quvel.h"

#include <vector>

inline int FontsThatCanStillBeMade()
{
    std::vector<int> made;
    for (int handle; made.size() < 100 && (handle = CreateFontHandle(nullptr, 12, -1, QV_FONTTYPE_NORMAL, 0, -1, 0)) >= 0;)
        made.push_back(handle);
    for (int handle : made) DeleteFontHandle(handle);
    return (int)made.size();
}
