// The drawing side's part of the back end's life: its entries in the table the front end calls, the
// objects it makes at device start-up and gives back at tear-down, and its default state.
#include "../QvGraphicsD3D11.h"

#include "../QvWindow.h"

namespace {

// The table's entry takes a loader context while the back end's own flush takes a flag, so the
// pointer is reduced to whether one was given: null passes 0, anything else passes 1.
int FlushVertexBatch(GRAPHICS_LOADER_CONTEXT context) { return Graphics_D3D11_FlushVertexBatch(-1, context != nullptr); }

}  // namespace

// Only stores function pointers and calls none of them, so it needs no device. Entries of the
// table not named here keep whatever they held before.
void Graphics_D3D11_Draw_FillBackEnd(GRAPHICS_BACKEND *table)
{
    table->PresentScreen = Graphics_D3D11_PresentScreen;
    table->ClearDrawTarget = Graphics_D3D11_ClearDrawTarget;
    table->Graph_FillColor = Graphics_D3D11_Graph_FillColor;
    table->Graph_CopyFromScreen = Graphics_D3D11_Graph_CopyFromScreen;
    table->ReadScreenPixel = Graphics_D3D11_ReadScreenPixel;
    table->LockDrawScreen = Graphics_D3D11_LockDrawScreen;
    table->UnlockDrawScreen = Graphics_D3D11_UnlockDrawScreen;
    table->RenderPixel = Graphics_D3D11_RenderPixel;
    table->RenderCircle = Graphics_D3D11_RenderCircle;
    table->RenderCircleThick = Graphics_D3D11_RenderCircleThick;
    table->RenderFilledBox = Graphics_D3D11_RenderFilledBox;
    table->RenderPrimitive2D = Graphics_D3D11_RenderPrimitive2D;
    table->FlushVertexBatch = FlushVertexBatch;
    // Points at the wrapper below and not at the state cache's own function, so a reset through
    // the table also resets the draw parameters.
    table->StateCache_SetupDefault = Graphics_D3D11_Draw_SetupDefault;
    table->ApplyProjectionMatrix = Graphics_D3D11_ApplyProjectionMatrix;
    table->ApplyDrawArea = Graphics_D3D11_ApplyDrawArea;
    table->ApplyDrawScreen = Graphics_D3D11_ApplyDrawScreen;
    table->SetFrontScreenTimer = Graphics_D3D11_SetFrontScreenTimer;
    table->ApplyDepthTarget = Graphics_D3D11_ApplyDepthTarget;
    table->ApplyShaderRenderTarget = Graphics_D3D11_ApplyShaderRenderTarget;
    table->RefreshTargetAlphaFlag = Graphics_D3D11_RefreshTargetAlphaFlag;
    table->ApplyBlendGraph = Graphics_D3D11_ApplyBlendGraph;
    table->UpdateDrawColor = Graphics_D3D11_UpdateDrawColor;
    table->SetupSubBackBuffer = Graphics_D3D11_SetupSubBackBuffer;
    table->RenderGraph = Graphics_D3D11_RenderGraph;
    table->RenderGraphStretched = Graphics_D3D11_RenderGraphStretched;
    table->RenderGraphQuad = Graphics_D3D11_RenderGraphQuad;
    table->RenderGraphQuadList = Graphics_D3D11_RenderGraphQuadList;
    // Vertex and index buffers share one upload function here, just as both kinds share the single
    // release entry after them.
    table->VertexBuffer_SetData = Graphics_D3D11_DeviceBuffer_SetData;
    table->IndexBuffer_SetData = Graphics_D3D11_DeviceBuffer_SetData;
    table->DeviceBuffer_Release = Graphics_D3D11_DeviceBuffer_Release;
    table->ShaderConstantBuffer_Release = Graphics_D3D11_ShaderConstantBuffer_Release;
    table->UserShader_Create = Graphics_D3D11_UserShader_Create;
    table->UserShader_Release = Graphics_D3D11_UserShader_Release;
    table->ShadowMap_UpdateParams = Graphics_D3D11_ShadowMap_UpdateParams;
    table->ShadowMap_Release = Graphics_D3D11_ShadowMap_Release;
    table->ShadowMap_UploadMatrices = Graphics_D3D11_ShadowMap_UploadMatrices;
    table->Mask_KeepOldSurface = Graphics_D3D11_Mask_KeepOldSurface;
    table->Mask_CreateSurface = Graphics_D3D11_Mask_CreateSurface;
    table->Mask_TakeOverOldSurface = Graphics_D3D11_Mask_TakeOverOldSurface;
    table->Mask_ApplyMaskRect = Graphics_D3D11_Mask_ApplyMaskRect;
    table->Mask_CopyTargetToMaskScreen = Graphics_D3D11_Mask_CopyTargetToMaskScreen;
    table->Mask_ReleaseTextures = Graphics_D3D11_Mask_ReleaseTextures;
    table->Mask_ApplyRenderTarget = Graphics_D3D11_Mask_ApplyRenderTarget;
    table->Mask_UploadMaskImage = Graphics_D3D11_Mask_UploadMaskImage;
    table->ShadowMap_InvalidateState = Graphics_D3D11_ShadowMap_InvalidateState;
}

int Graphics_D3D11_Draw_SetupDefault()
{
    const int result = Graphics_D3D11_StateCache_SetupDefault();
    // The state cache's defaults have run by now. Without a valid device the draw parameters are
    // left alone, and the caller still gets the state cache's result.
    if (!D3D11_IsDeviceValid()) return result;
    D3D11_DRAW_PARAMS &params = D3D11DrawParams;
    // Force stays up just for the setters below and is lowered after the last one. An early return
    // added between the two points would leave it raised for later drawing.
    D3D11State.Force = 1;
    params.ShaderSelectionDirty = params.TextureBindingDirty = 1;
    Graphics_D3D11_DrawParam_SetTexture(nullptr, nullptr);
    Graphics_D3D11_DrawParam_SetBlendTexture(nullptr, nullptr, 0, 0);
    Graphics_D3D11_DrawParam_SetBlendMode(0, 0, 0);
    Graphics_D3D11_DrawParam_SetAlphaTest(-1, 0);
    Graphics_D3D11_DrawParam_SetBlendParam(0, nullptr);
    Graphics_D3D11_DrawParam_SetKeepDestAlpha(0);
    Graphics_D3D11_DrawParam_SetIgnoreTextureColor(0);
    Graphics_D3D11_DrawParam_SetIgnoreTextureAlpha(0);
    D3D11State.Force = 0;
    // Cleared after the setters, so it is 0 on return whatever they did to it.
    params.LastFlags = 0;
    return result;
}

// Stops with -1 at the first step that fails, and the steps after it do not run. Nothing made by
// an earlier step is given back here; the releases are in
// Graphics_D3D11_Draw_ReleaseDeviceObjects.
int Graphics_D3D11_Draw_SetupDeviceObjects()
{
    if (Graphics_D3D11_CopyRect_CreateStates() < 0 || Graphics_D3D11_SetupScreenDepthBuffer() < 0) return -1;
    // The sub back buffer is made here only in full screen; in a window the step is skipped and
    // counts as success.
    if (!GetWindowedFlag() && Graphics_D3D11_SubBackBuffer_Create() < 0) return -1;
    return 0;
}

int Graphics_D3D11_Draw_ReleaseDeviceObjects()
{
    // A lock still held on the draw screen is ended first, before the objects below go away.
    Graphics_D3D11_UnlockDrawScreen();
    Graphics_D3D11_CopyRect_ReleaseStates();
    Graphics_D3D11_CommonVertexBuffer_Release();
    Graphics_D3D11_CommonIndexBuffer_Release();
    Graphics_D3D11_ReleaseScreenDepthBuffer();
    Graphics_D3D11_SubBackBuffer_Release();
    // The whole parameter set returns to its default-constructed values, so no setting or pointer
    // cached for the old device carries over to the next one.
    D3D11DrawParams = D3D11_DRAW_PARAMS();
    return 0;
}
