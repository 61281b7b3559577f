// Change bits: a node marks itself and its subtree stale in one pass over its word array.
#include "QvModel.h"

void ChangeBits_Set(const CHANGE_BITS_REF *ref)
{
    const CHANGE_BITS *bits = ref->Bits;
    if (*ref->Target & bits->Mask) return;  // already set: its subtree is too
    if (!bits->Words) {
        *ref->Target |= bits->Mask;
        return;
    }
    for (int i = 0; i < bits->WordCount; ++i) ref->Target[i] |= bits->Words[i];
}

void ChangeBits_Clear(const CHANGE_BITS_REF *ref)
{
    const CHANGE_BITS *bits = ref->Bits;
    if (!bits->Words) {
        *ref->Target &= ~bits->Mask;
        return;
    }
    for (int i = 0; i < bits->WordCount; ++i) ref->Target[i] &= ~bits->Words[i];
}
