// Live2D: the "Live2DModel" handle type, the core library, loaded by name at start-up and done
// without when it is missing, the framework's shared values, and the shader package of the active
// graphics API opened as an archive in memory. No operation of the library creates a model yet; what
// is here is what a model loader and renderer stand on.
#pragma once
#include "QvArchive_.h"
#include "QvHandle.h"
#include "QvLive2D/Framework.h"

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
    Q_CubismIdManager *IdManager;
    QVA_ARCHIVE ShaderArchive;   // the active API's shader package, over ShaderImage
    uint8_t *ShaderImage;        // owned
    int PackageDecoded[2];       // Direct3D 9, Direct3D 11: the package text is decoded in place once
};

extern LIVE2D_STATE Live2DState;

int Live2D_Startup();
int Live2D_Shutdown();
int Live2D_DeleteAllModels();
int Live2D_Model_OnCreate(HANDLE_INFO *record);
int Live2D_Model_OnDelete(HANDLE_INFO *record);
// Opens the package text (size-prefixed Base64 of one LZ block of a QVA archive) as the shader
// archive. With a done flag that is 0 the text is first decoded in place and the flag set; later
// calls find the decoded bytes there. textSize bounds the text.
int Live2D_OpenShaderArchive(int *done, char *text, unsigned int textSize);
void Live2D_FreeRenderState();
// Gives back the block of a framework object whose constructor threw after the block was taken.
void Live2D_PlacementDelete(void *block);

int Live2D_Platform_LoadCoreLibrary();
int Live2D_Platform_UnloadCoreLibrary();
int Live2D_Platform_Startup();
int Live2D_Platform_Shutdown();
