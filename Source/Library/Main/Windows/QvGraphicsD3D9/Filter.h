// The image filters' hardware passes on Direct3D 9 (Filter.cpp, FilterPasses.cpp) and the filter
// shader pack they create their pixel shaders from (FilterShaders.cpp). The filter front end reaches
// them only through the table of passes the back end registers at start.
#pragma once

#include "../QvGraphicsD3D9.h"

#include "../../QvArchive_.h"
#include "../../QvFilter.h"

// ---- The filter shader pack (FilterShaders.cpp) ----

constexpr int QV_D3D9_FILTER_MIX_SHADER_COUNT = 512;

// The filter shader archive (one compiled pixel shader a file, found by name) and the table of
// precompiled RGBA-mix shaders, unpacked once from the library's data.
struct D3D9_FILTER_SHADER_PACK {
    int Ready;
    uint8_t *ArchiveImage;
    QVA_ARCHIVE Archive;
    int ArchiveOpen;
    uint8_t *MixImage;
    const void *MixCode[QV_D3D9_FILTER_MIX_SHADER_COUNT];  // null for an entry of size 0
    uint16_t MixSize[QV_D3D9_FILTER_MIX_SHADER_COUNT];
};

extern D3D9_FILTER_SHADER_PACK D3D9FilterShaders;

// 1 when the archive is open and the RGBA-mix table unpacked (also when done before), 0 on failure
// with nothing kept.
int Graphics_D3D9_FilterShaderPack_Setup();
// Closes the archive and frees both unpacked images; 1.
int Graphics_D3D9_FilterShaderPack_Release();

// ---- What every pass shares (Filter.cpp) ----

// The draw state around one filter call.
struct GRAPH_FILTER_D3D9_SAVED_STATE {
    IDirect3DSurface9 *RenderTargets[8];
    IDirect3DSurface9 *DepthStencil;  // holds a reference while saved
    int BlendMode, BlendParam;
    int AlphaTestMode, AlphaTestRef;
    int ZBufferFor2D;
    int SamplingMode;
    int Fog, Lighting;
};

// The application's shader selection a pass puts back after its draw.
struct GRAPH_FILTER_USER_SHADERS {
    int VertexShader, PixelShader;
    int Textures[8];  // 0: none
    int Count;        // stages saved, 1 or 2
};

int GraphFilter_D3D9_BeginFilter(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params);
int GraphFilter_D3D9_SetupPassTarget(GRAPH_FILTER_INFO *info, int *source, int *target);
int GraphFilter_D3D9_EndFilter();
int GraphFilter_D3D9_CopyResult(GRAPH_FILTER_INFO *info, int target, int kernelResult);
// Draws the pass quad from PassSource into PassTarget with the selected user pixel shader: the
// rectangle of the info (divided by divisor), or the caller's four 84-byte vertices. A ps_3_0 pass
// gives the Shader handle of its vertex program (caller vertices only; -1 none): it is bound for this
// draw and the vertex shader before it put back. 0, or -1 for an invalid handle.
int GraphFilter_D3D9_DrawPassQuad(GRAPH_FILTER_INFO *info, int divisor, const float *vertices, int vertexShader = -1);
// The vs_3_0 program beside a ps_3_0 pass: position and texture coordinates passed through, made on
// first use. -1 with the common message.
int GraphFilter_D3D9_PassThroughVertexShader();
// A drawable work texture of the kind, at least width x height (powers of two), from slot 0 or 1.
int GraphFilter_D3D9_GetWorkTexture(int floatFlag, int bitDepth, int width, int height, int slot);
// A Shader handle made from the archive's file, or -1.
int GraphFilter_D3D9_LoadShader(const char *name, int kind);
// The shader of a filter shader table slot, loaded from the archive on first use; -1 with a message.
int GraphFilter_D3D9_GetShader(int slot, const char *name);
void GraphFilter_D3D9_SaveDrawState(GRAPH_FILTER_D3D9_SAVED_STATE *state, int blendMode);
void GraphFilter_D3D9_RestoreDrawState(GRAPH_FILTER_D3D9_SAVED_STATE *state);
void GraphFilter_D3D9_SaveUserShaders(GRAPH_FILTER_USER_SHADERS *shaders, int count);
void GraphFilter_D3D9_RestoreUserShaders(const GRAPH_FILTER_USER_SHADERS *shaders);
// The size of a live graph's or ShadowMap's texture; -1 for anything else.
int GraphFilter_D3D9_TextureSize(int handle, int *width, int *height);

// Puts the back end's passes in the filter front end's table; the start of the back end calls it.
void GraphFilter_D3D9_Register();

// ---- The passes (FilterPasses.cpp) ----

extern const GRAPH_FILTER_PASSES GraphFilter_D3D9_Passes;
