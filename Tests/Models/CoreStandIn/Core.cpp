// A stand-in for the Live2D core library: every entry point the library looks up, with nothing
// behind it. It answers a version and empty counts; the tests check only that the library finds it.
#define STANDIN_EXPORT extern "C" __declspec(dllexport)

// C linkage keeps the exported name unmangled, so a lookup by the plain string finds it. The core
// packs the major number into the top byte, so 0x04000000 reads as major 4 with the rest zero.
STANDIN_EXPORT unsigned int csmGetVersion() { return 0x04000000u; }
STANDIN_EXPORT unsigned int csmGetLatestMocVersion() { return 1; }
STANDIN_EXPORT unsigned int csmGetMocVersion(const void *, unsigned int) { return 0; }
// Stays null even after csmSetLogFunction, which drops the handler it is given.
STANDIN_EXPORT void *csmGetLogFunction() { return nullptr; }
STANDIN_EXPORT void csmSetLogFunction(void *) {}
// Null is the core's failure answer, so no moc or model ever comes into being here.
STANDIN_EXPORT void *csmReviveMocInPlace(void *, unsigned int) { return nullptr; }
STANDIN_EXPORT unsigned int csmGetSizeofModel(const void *) { return 0; }
STANDIN_EXPORT void *csmInitializeModelInPlace(const void *, void *, unsigned int) { return nullptr; }
STANDIN_EXPORT void csmUpdateModel(void *) {}
// Leaves the three outputs unwritten; a caller's floats keep whatever they held.
STANDIN_EXPORT void csmReadCanvasInfo(const void *, float *, float *, float *) {}

#define STANDIN_COUNT(name) \
    STANDIN_EXPORT int name(const void *) { return 0; }
// One pointer type serves arrays of different element types, because a C export name carries no
// signature.
#define STANDIN_ARRAY(name) \
    STANDIN_EXPORT const void *name(const void *) { return nullptr; }

// The three counts must stay 0 while the arrays are null: a loop bounded by them then never
// dereferences one.
STANDIN_COUNT(csmGetParameterCount)
STANDIN_ARRAY(csmGetParameterIds)
STANDIN_ARRAY(csmGetParameterMinimumValues)
STANDIN_ARRAY(csmGetParameterMaximumValues)
STANDIN_ARRAY(csmGetParameterDefaultValues)
STANDIN_ARRAY(csmGetParameterValues)
STANDIN_COUNT(csmGetPartCount)
STANDIN_ARRAY(csmGetPartIds)
STANDIN_ARRAY(csmGetPartOpacities)
STANDIN_ARRAY(csmGetPartParentPartIndices)
STANDIN_COUNT(csmGetDrawableCount)
STANDIN_ARRAY(csmGetDrawableIds)
STANDIN_ARRAY(csmGetDrawableConstantFlags)
STANDIN_ARRAY(csmGetDrawableDynamicFlags)
STANDIN_ARRAY(csmGetDrawableTextureIndices)
STANDIN_ARRAY(csmGetDrawableDrawOrders)
STANDIN_ARRAY(csmGetDrawableRenderOrders)
STANDIN_ARRAY(csmGetDrawableOpacities)
STANDIN_ARRAY(csmGetDrawableMaskCounts)
STANDIN_ARRAY(csmGetDrawableMasks)
STANDIN_ARRAY(csmGetDrawableVertexCounts)
STANDIN_ARRAY(csmGetDrawableVertexPositions)
STANDIN_ARRAY(csmGetDrawableVertexUvs)
STANDIN_ARRAY(csmGetDrawableIndexCounts)
STANDIN_ARRAY(csmGetDrawableIndices)

#ifndef STANDIN_WITHOUT_LAST_ENTRY
STANDIN_EXPORT void csmResetDrawableDynamicFlags(void *) {}
#endif
