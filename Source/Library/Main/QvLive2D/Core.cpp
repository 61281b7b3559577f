// The Live2D core library: loaded by name (or from a set path), its 36 entry points looked up, and
// unloaded at Live2D shutdown; and the shader package of the graphics API in use.
#include "QvLive2D.h"

#include "QvGraphics.h"
#include "QvLog.h"
#include "QvShaderTables.h"

#include <windows.h>

#include <cstring>

namespace {

// Looks up the core DLL's functions by the names in a table and keeps the module handle and the
// pointers in Live2DState, where a pointer has the index of its table row. Start-up takes the
// module first and goes on to the shader package only when no pointer is missing. A failed start
// can leave the module loaded, so the caller runs the shutdown then too, as Live2D_Startup does.
// Shutdown here gives back the module and its pointers; Live2D_Shutdown closes the shader archive.
struct CORE_ENTRY {
    const char *Name;
    const wchar_t *MessageName;  // carries the size of the arguments
    // Padding after the name in the failure line, less for longer names so that the text behind
    // lines up: 5 for csmGetVersion, 1 for csmGetDrawableVertexPositions.
    int Tabs;
};

// Moving or inserting a row shifts the index of the entries behind it in Live2DState.Entries.
const CORE_ENTRY CoreEntries[QV_LIVE2D_CORE_ENTRY_COUNT] = {
    {"csmGetVersion", L"_csmGetVersion@0", 5},
    {"csmGetLatestMocVersion", L"_csmGetLatestMocVersion@0", 3},
    {"csmGetMocVersion", L"_csmGetMocVersion@8", 4},
    {"csmGetLogFunction", L"_csmGetLogFunction@0", 4},
    {"csmSetLogFunction", L"_csmSetLogFunction@4", 4},
    {"csmReviveMocInPlace", L"_csmReviveMocInPlace@8", 4},
    {"csmGetSizeofModel", L"_csmGetSizeofModel@4", 4},
    {"csmInitializeModelInPlace", L"_csmInitializeModelInPlace@12", 2},
    {"csmUpdateModel", L"_csmUpdateModel@4", 5},
    {"csmReadCanvasInfo", L"_csmReadCanvasInfo@16", 4},
    {"csmGetParameterCount", L"_csmGetParameterCount@4", 3},
    {"csmGetParameterIds", L"_csmGetParameterIds@4", 4},
    {"csmGetParameterMinimumValues", L"_csmGetParameterMinimumValues@4", 1},
    {"csmGetParameterMaximumValues", L"_csmGetParameterMaximumValues@4", 1},
    {"csmGetParameterDefaultValues", L"_csmGetParameterDefaultValues@4", 1},
    {"csmGetParameterValues", L"_csmGetParameterValues@4", 3},
    {"csmGetPartCount", L"_csmGetPartCount@4", 5},
    {"csmGetPartIds", L"_csmGetPartIds@4", 5},
    {"csmGetPartOpacities", L"_csmGetPartOpacities@4", 4},
    {"csmGetPartParentPartIndices", L"_csmGetPartParentPartIndices@4", 2},
    {"csmGetDrawableCount", L"_csmGetDrawableCount@4", 4},
    {"csmGetDrawableIds", L"_csmGetDrawableIds@4", 4},
    {"csmGetDrawableConstantFlags", L"_csmGetDrawableConstantFlags@4", 2},
    {"csmGetDrawableDynamicFlags", L"_csmGetDrawableDynamicFlags@4", 2},
    {"csmGetDrawableTextureIndices", L"_csmGetDrawableTextureIndices@4", 1},
    {"csmGetDrawableDrawOrders", L"_csmGetDrawableDrawOrders@4", 2},
    {"csmGetDrawableRenderOrders", L"_csmGetDrawableRenderOrders@4", 2},
    {"csmGetDrawableOpacities", L"_csmGetDrawableOpacities@4", 3},
    {"csmGetDrawableMaskCounts", L"_csmGetDrawableMaskCounts@4", 2},
    {"csmGetDrawableMasks", L"_csmGetDrawableMasks@4", 4},
    {"csmGetDrawableVertexCounts", L"_csmGetDrawableVertexCounts@4", 2},
    {"csmGetDrawableVertexPositions", L"_csmGetDrawableVertexPositions@4", 1},
    {"csmGetDrawableVertexUvs", L"_csmGetDrawableVertexUvs@4", 3},
    {"csmGetDrawableIndexCounts", L"_csmGetDrawableIndexCounts@4", 2},
    {"csmGetDrawableIndices", L"_csmGetDrawableIndices@4", 3},
    {"csmResetDrawableDynamicFlags", L"_csmResetDrawableDynamicFlags@4", 1},
};

} // namespace

int Live2D_Platform_LoadCoreLibrary()
{
    // A module already held counts as success without a new lookup; to look the entries up again,
    // unload first.
    if (Live2DState.CoreModule) return 0;
    const bool pathSet = Live2DState.CorePath[0] != 0;
    HMODULE module = LoadLibraryW(pathSet ? Live2DState.CorePath : L"Live2DCubismCore.dll");
    if (!module) {
        // A missing default DLL passes without a log line, since Live2D is optional; only a path
        // that was set is reported.
        if (pathSet) Log_WriteUTF16(L"Live2DCubismCore.dll の読み込みに失敗しました\n");
        return -1;
    }
    Live2DState.CoreModule = module;
    Log_WriteUTF16(L"Live2DCubismCore.dll の読み込みに成功しました\n");
    for (int i = 0; i < QV_LIVE2D_CORE_ENTRY_COUNT; ++i)
        Live2DState.Entries[i] = reinterpret_cast<void *>(GetProcAddress(module, CoreEntries[i].Name));
    // Stops at the first gap, so one load names at most one missing function in the log.
    for (int i = 0; i < QV_LIVE2D_CORE_ENTRY_COUNT; ++i) {
        if (Live2DState.Entries[i]) continue;
        // The module stays loaded: the Live2D shutdown unloads it.
        wchar_t tabs[8] = {};
        // The array starts zeroed, so the text stays terminated for up to 7 tabs.
        for (int t = 0; t < CoreEntries[i].Tabs; ++t) tabs[t] = L'\t';
        Log_PrintfUTF16(L"Error : Live2D API %s%sを取得できませんでした", CoreEntries[i].MessageName, tabs);
        return -1;
    }
    return 0;
}

int Live2D_Platform_UnloadCoreLibrary()
{
    if (Live2DState.CoreModule) FreeLibrary(static_cast<HMODULE>(Live2DState.CoreModule));
    Live2DState.CoreModule = nullptr;
    // The pointers lead into the unloaded module and must not outlive it.
    std::memset(Live2DState.Entries, 0, sizeof Live2DState.Entries);
    return 0;
}

int Live2D_Platform_Startup()
{
    if (Live2D_Platform_LoadCoreLibrary() < 0) return -1;
    // Each API has its own decoded flag, because each package text is a separate buffer that is
    // decoded in place.
    const int api = GraphicsPlatform.Api;
    if (api == QV_GRAPHICS_API_D3D9)
        return Live2D_OpenShaderArchive(&Live2DState.PackageDecoded[0], QvShaderArchive_Live2DD3D9,
                                        QvShaderArchive_Live2DD3D9Size);
    if (api == QV_GRAPHICS_API_D3D11)
        return Live2D_OpenShaderArchive(&Live2DState.PackageDecoded[1], QvShaderArchive_Live2DD3D11,
                                        QvShaderArchive_Live2DD3D11Size);
    // Any other API counts as a failed start, after which Live2D_Startup unloads the core again.
    return -1;
}

int Live2D_Platform_Shutdown() { return Live2D_Platform_UnloadCoreLibrary(); }
