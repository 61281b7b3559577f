// Live2D: the "Live2DModel" handle type and the core library, loaded by name at start-up and done
// without when it is missing. No operation of the library calls into the core yet; the entry points
// are found so that a model loader can rely on them.
#pragma once
#include "QvHandle.h"

constexpr int QV_LIVE2D_CORE_ENTRY_COUNT = 36;

struct LIVE2D_MODEL_OBJECT {
    virtual ~LIVE2D_MODEL_OBJECT() = default;
};

struct LIVE2D_MODEL_RECORD {
    HANDLE_INFO Info;
    int Setting1, Setting2;
    float Setting3, Setting4;
    int Setting5;
    LIVE2D_MODEL_OBJECT *Model;  // owned
};

struct LIVE2D_STATE {
    int Initialized;
    void *CoreModule;            // HMODULE; null while the core is not loaded
    wchar_t CorePath[1024];      // a full path to load in place of the default name; empty by default
    void *Entries[QV_LIVE2D_CORE_ENTRY_COUNT];  // in the order of the core's entry table
};

extern LIVE2D_STATE Live2DState;

int Live2D_Startup();
int Live2D_Shutdown();
int Live2D_DeleteAllModels();
int Live2D_Model_OnCreate(HANDLE_INFO *record);
int Live2D_Model_OnDelete(HANDLE_INFO *record);

int Live2D_Platform_LoadCoreLibrary();
int Live2D_Platform_UnloadCoreLibrary();
int Live2D_Platform_Startup();
int Live2D_Platform_Shutdown();
