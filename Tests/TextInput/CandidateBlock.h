// A CANDIDATELIST block as the IME hands it out, for the tests that fake the IME's candidate list.
#pragma once

#include <windows.h>
#include <imm.h>

#include <cstring>
#include <string>
#include <vector>

inline std::vector<BYTE> CandidateBlock(const std::vector<std::wstring> &candidates, DWORD selection)
{
    const DWORD header = 24 + 4 * (DWORD)candidates.size();
    std::vector<BYTE> block(header);
    for (const std::wstring &text : candidates) {
        const size_t at = block.size();
        block.resize(at + (text.size() + 1) * 2);
        std::memcpy(&block[at], text.c_str(), (text.size() + 1) * 2);
    }
    CANDIDATELIST *list = reinterpret_cast<CANDIDATELIST *>(block.data());
    list->dwSize = (DWORD)block.size();
    list->dwCount = (DWORD)candidates.size();
    list->dwSelection = selection;
    DWORD offset = header;
    for (size_t i = 0; i < candidates.size(); ++i) {
        list->dwOffset[i] = offset;
        offset += (DWORD)(candidates[i].size() + 1) * 2;
    }
    return block;
}
