// The choice of a triangle list's vertex and pixel shader from the built-in model set, by its vertex
// format, its material and the device's fog and lights; the objects are made on first use and the
// input layout of the vertex format is bound with them.
#include "../QvModelD3D11.h"

#include "../../QvGraphics.h"
#include "../../QvLog.h"

// Each slot number is a base plus the options as digits of a mixed-radix number, so an option
// beyond its range would land on another variant's shader. Outline is decided first, then the
// kinds 3 to 8, then unlit drawing; the lit path alone can also fill the pixel-lit pair. No device
// state is touched: Model_D3D11_ShaderSetup supplies the options and chooses between the pairs.
void Model_D3D11_SelectShaders(const MODEL_D3D11_SHADER_SELECTION *in, MODEL_D3D11_SHADER_SLOTS *out)
{
    const int v = in->VertexType, t = in->Tangent, f = in->Fog, a = in->AlphaTest, k = in->LayerBlend;
    const int m = in->MaterialType, n = in->LightCount;
    // Two tangent variants per vertex type: type 1 with tangents gives 1 + 2 * 1 = 3.
    const int format = t + 2 * v;
    out->PixelLitVertexShader = out->PixelLitPixelShader = -1;
    if (in->Outline) {
        // Four fog variants per format: format 3 with fog 2 adds 2 + 12 = 14 to the base.
        out->VertexShader = QV_MODEL_SHADER_OUTLINE_VS + f + 4 * format;
        out->PixelShader = 1624 + a;
        return;
    }
    if (m >= 3 && m <= 8) {
        // These kinds draw without fog and lights.
        out->VertexShader = QV_MODEL_SHADER_UNLIT_VS + 4 * format;
        // The kind is not rebased to zero, so the smallest offset is 6, for kind 3 without alpha
        // test.
        out->PixelShader = QV_MODEL_SHADER_UNLIT_KIND_PS + a + 2 * m;
        return;
    }
    const int toon = m == 1 || m == 2 ? m : 0;
    if (!in->Lighting) {
        out->VertexShader = QV_MODEL_SHADER_UNLIT_VS + f + 4 * format;
        // The plain case starts at the same slot as the outline's pixel shaders, so an outline
        // shares the unlit shader without a second layer.
        out->PixelShader = toon == 1 ? 1616 + a + 2 * in->ToonQ : toon == 2 ? 1620 + a : 1624 + a + 2 * k;
        return;
    }
    const int *types = in->LightTypes;
    // The three light types are base-4 digits: types 2, 1 and 0 give 32 + 4 + 0 = 36.
    const int c = D3D11ShaderCode.ThreeLightVertexTable[types[0] * 16 + types[1] * 4 + types[2]];
    // The pixel shaders do not tell types 1 and 2 apart, so the index needs three values per
    // light: types 3, 1 and 0 give 18 + 3 + 0 = 21.
    auto reduced = [](int type) { return type == 3 ? 2 : type ? 1 : 0; };
    const int r = D3D11ShaderCode.ThreeLightPixelTable[9 * reduced(types[0]) + 3 * reduced(types[1]) + reduced(types[2])];
    // The light combination c must stay below 20: with c = 5, fog 1 and format 2 the offset is 5 +
    // 20 * 9 = 185.
    out->VertexShader = QV_MODEL_SHADER_VERTEX_LIT_VS + c + 20 * (f + 4 * format);
    const int pixelLitVS = QV_MODEL_SHADER_PIXEL_LIT_VS + f + 4 * format;
    const int q = in->ToonQ, s = in->ToonS, g = in->Sphere;
    switch (toon) {
    case 1:
        out->PixelShader = QV_MODEL_SHADER_VERTEX_LIT_TOON1_PS + a + 2 * (r + 10 * (t + 2 * (s + 2 * q)));
        // Twelve slots per variant leave room for one to six lights, each with and without alpha
        // test.
        if (n >= 1) out->PixelLitPixelShader = QV_MODEL_SHADER_PIXEL_LIT_TOON1_PS + a + 2 * (n - 1) + 12 * (t + 2 * (s + 2 * q));
        break;
    case 2:
        out->PixelShader = QV_MODEL_SHADER_VERTEX_LIT_TOON2_PS + a + 2 * (r + 10 * g);
        // This toon type varies by sphere mode where type 1 varies by tangent, so a normal map
        // does not alter its pixel shader.
        if (n >= 1) out->PixelLitPixelShader = QV_MODEL_SHADER_PIXEL_LIT_TOON2_PS + a + 2 * (n - 1) + 12 * g;
        break;
    default:
        out->PixelShader = QV_MODEL_SHADER_VERTEX_LIT_PS + a + 2 * (r + 10 * (t + 2 * k));
        if (n >= 1) out->PixelLitPixelShader = QV_MODEL_SHADER_PIXEL_LIT_PS + a + 2 * (n - 1) + 12 * (t + 2 * k);
        break;
    }
    // The vertex slot is filled only along with the pixel slot, so a test of one covers both.
    if (out->PixelLitPixelShader >= 0) out->PixelLitVertexShader = pixelLitVS;
}

namespace {

bool CreateVertexShader(int slot)
{
    return Graphics_D3D11_CreateVertexShaderArray(D3D11ShaderCode.Model + slot, D3D11Shaders.ModelVS + slot, 1) == 0;
}

bool CreatePixelShader(int slot)
{
    return Graphics_D3D11_CreatePixelShaderArray(D3D11ShaderCode.Model + slot, D3D11Shaders.ModelPS + slot, 1) == 0;
}

} // namespace

int Model_D3D11_ShaderSetup(MODEL_MESH *mesh, int vertexType, int outline)
{
    if (!D3D11ShaderCode.ModelLoaded && !Graphics_D3D11_ModelShaderCode_Load()) return 0;
    const MODEL_MATERIAL *material = mesh->Material;
    const MODELBASE_MATERIAL *base = material->Base;

    MODEL_D3D11_SHADER_SELECTION selection = {};
    if (material->AlphaTestMode != 0) {
        selection.AlphaTest = Graphics_D3D11_IsAlphaTestActive(material->AlphaTestMode, material->AlphaTestFunc) ? 1 : 0;
        Graphics_D3D11_StateCache_SetAlphaRef(material->AlphaTestRef);
        // The general variant compares by the material's function.
        if (selection.AlphaTest) Graphics_D3D11_StateCache_SetAlphaTestMode(material->AlphaTestFunc);
    } else {
        Graphics_D3D11_StateCache_SetAlphaRef(-1);
    }
    selection.VertexType = vertexType == QV_MODEL_VERTEX_SKIN_CPU ? 0 : vertexType;
    selection.Tangent = base->NormalMapCount > 0 ? 1 : 0;
    selection.MaterialType = base->Type;
    const int fogMode = D3D11State.FogMode;
    // A fog mode outside 0 to 3 is drawn as no fog, which keeps it from spilling into the format
    // digit of the slot number.
    selection.Fog = D3D11State.FogEnable && fogMode >= 0 && fogMode <= 3 ? fogMode : 0;
    // Zero is kept for "no second texture", hence the shift by one.
    selection.LayerBlend = material->TextureCount > 1 ? material->SecondBlendType + 1 : 0;
    selection.ToonQ = material->DiffuseGradBlendType == 2 ? 1 : 0;
    selection.ToonS = material->SpecularGradBlendType == 1 ? 1 : 0;
    if (material->SphereMapTexture >= 0)
        selection.Sphere = material->SphereMapMode == 1 ? 2 : material->SphereMapMode == 2 ? 1 : 0;
    selection.Lighting = D3D11State.Lighting;
    // The count covers all device lights, but the types below come from the first three only.
    for (int i = 0; i < QV_D3D11_LIGHT_MAX; ++i) selection.LightCount += D3D11State.LightEnable[i] ? 1 : 0;
    for (int i = 0; i < 3; ++i) {
        // A disabled light or an unknown type becomes 0, which keeps the table index below 64.
        const int type = D3D11State.LightEnable[i] ? D3D11State.Lights[i].Type : 0;
        selection.LightTypes[i] = type >= 1 && type <= 3 ? type : 0;
    }
    selection.Outline = outline;
    MODEL_D3D11_SHADER_SLOTS slots;
    Model_D3D11_SelectShaders(&selection, &slots);

    const D3D11_SHADER_CODE *codes = D3D11ShaderCode.Model;
    // Pixel lighting is used with more than three lights and only if code for both shaders is
    // present; otherwise the vertex-lit pair draws the list. The slot test must come before the
    // code look-ups, as the slot may be -1.
    const bool pixelLit = GraphicsState.Lights.DeviceLightCount > 3 && slots.PixelLitVertexShader >= 0 &&
                          codes[slots.PixelLitVertexShader].Code && codes[slots.PixelLitPixelShader].Code;
    const int vs = pixelLit ? slots.PixelLitVertexShader : slots.VertexShader;
    const int ps = pixelLit ? slots.PixelLitPixelShader : slots.PixelShader;
    if (!CreateVertexShader(vs)) {
        Log_PrintfUTF16(pixelLit ? L"Model_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その１"
                                 : L"Model_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その２");
        return 0;
    }
    Graphics_D3D11_StateCache_SetVertexShader(D3D11Shaders.ModelVS[vs], 0);
    // A geometry shader left bound by other drawing would otherwise run on the model's vertices.
    if (D3D11State.GeometryShader) Graphics_D3D11_StateCache_ResetGeometryShader();
    if (!CreatePixelShader(ps)) {
        Log_PrintfUTF16(pixelLit ? L"Model_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その１"
                                 : L"Model_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その２");
        return 0;
    }
    Graphics_D3D11_StateCache_SetPixelShader(D3D11Shaders.ModelPS[ps], 0);
    // The digits are the other way round from the shader format: type 1 with tangents is layout 1
    // + 3 = 4, but format 3.
    const int layout = selection.VertexType + 3 * selection.Tangent;
    if (!D3D11Shaders.ModelLayouts[layout]) Graphics_D3D11_InputLayout_Model_Create(selection.Tangent, selection.VertexType);
    Graphics_D3D11_StateCache_SetInputLayout(D3D11Shaders.ModelLayouts[layout]);
    return 1;
}
