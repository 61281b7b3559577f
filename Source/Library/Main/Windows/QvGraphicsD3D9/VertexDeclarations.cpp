// The vertex declarations of the back end: the 54 layouts of model meshes (plain or with tangents;
// no, four-bone or eight-bone skinning; 0 to 8 extra float4 texture-coordinate sets) and the two 3D
// vertex layouts drawn with user shaders. All are made once per device; the screen-space 2D vertices
// use FVF codes instead.
#include "../QvGraphicsD3D9.h"

// Turns each model layout index into a Direct3D element array by copying one of six base layouts
// and appending float4 texture sets behind it, then asks the device for a declaration. The
// resulting interface pointers live in D3D9Declarations, which Create fills and Release empties.
// Both do their work only while a device exists, so Release has to run before the device pointer
// is cleared.
D3D9_VERTEX_DECLARATIONS D3D9Declarations;

namespace {

constexpr BYTE F2 = D3DDECLTYPE_FLOAT2, F3 = D3DDECLTYPE_FLOAT3, F4 = D3DDECLTYPE_FLOAT4,
               COLOR = D3DDECLTYPE_D3DCOLOR, UB4 = D3DDECLTYPE_UBYTE4;
constexpr BYTE POS = D3DDECLUSAGE_POSITION, WEIGHT = D3DDECLUSAGE_BLENDWEIGHT, INDICES = D3DDECLUSAGE_BLENDINDICES,
               NORMAL = D3DDECLUSAGE_NORMAL, TEX = D3DDECLUSAGE_TEXCOORD, TANGENT = D3DDECLUSAGE_TANGENT,
               BINORMAL = D3DDECLUSAGE_BINORMAL, DIFFUSE = D3DDECLUSAGE_COLOR;

// The stream is fixed at 0, so a layout made of these elements describes one interleaved buffer.
constexpr D3DVERTEXELEMENT9 E(WORD offset, BYTE type, BYTE usage, BYTE index)
{
    return D3DVERTEXELEMENT9{0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
}

// The end marker has Stream 0xFF, which the copy loop for model layouts looks for.
constexpr D3DVERTEXELEMENT9 End = D3DDECL_END();

// The base layouts of model vertices by [kind][skinning], each ended by End, with their sizes.
struct BASE_LAYOUT {
    // The largest base, tangents with eight bones, has ten elements, so End takes the eleventh
    // slot.
    D3DVERTEXELEMENT9 Elements[11];
    // Bytes used by the base, and so the offset of the first texture set. Keep it equal to the
    // last offset plus 4 for the closing color, as in 48 + 4 = 52.
    WORD Size;
};

// Each step in skinning adds 4 index bytes and 16 weight bytes (32, 52, 72); tangent and binormal
// add 24 (56, 76, 96).
const BASE_LAYOUT kModelBases[2][3] = {
    {
        {{E(0, F3, POS, 0), E(12, F3, NORMAL, 0), E(24, COLOR, DIFFUSE, 0), E(28, COLOR, DIFFUSE, 1), End}, 32},
        {{E(0, F3, POS, 0), E(12, UB4, INDICES, 0), E(16, F4, WEIGHT, 0), E(32, F3, NORMAL, 0), E(44, COLOR, DIFFUSE, 0),
          E(48, COLOR, DIFFUSE, 1), End},
         52},
        {{E(0, F3, POS, 0), E(12, UB4, INDICES, 0), E(16, UB4, INDICES, 1), E(20, F4, WEIGHT, 0), E(36, F4, WEIGHT, 1),
          E(52, F3, NORMAL, 0), E(64, COLOR, DIFFUSE, 0), E(68, COLOR, DIFFUSE, 1), End},
         72},
    },
    {
        {{E(0, F3, POS, 0), E(12, F3, TANGENT, 0), E(24, F3, BINORMAL, 0), E(36, F3, NORMAL, 0), E(48, COLOR, DIFFUSE, 0),
          E(52, COLOR, DIFFUSE, 1), End},
         56},
        {{E(0, F3, POS, 0), E(12, UB4, INDICES, 0), E(16, F4, WEIGHT, 0), E(32, F3, TANGENT, 0), E(44, F3, BINORMAL, 0),
          E(56, F3, NORMAL, 0), E(68, COLOR, DIFFUSE, 0), E(72, COLOR, DIFFUSE, 1), End},
         76},
        {{E(0, F3, POS, 0), E(12, UB4, INDICES, 0), E(16, UB4, INDICES, 1), E(20, F4, WEIGHT, 0), E(36, F4, WEIGHT, 1),
          E(52, F3, TANGENT, 0), E(64, F3, BINORMAL, 0), E(76, F3, NORMAL, 0), E(88, COLOR, DIFFUSE, 0),
          E(92, COLOR, DIFFUSE, 1), End},
         96},
    },
};

// The first layout is 48 bytes per vertex, the second 88. The second fills all ten slots including
// End.
const D3DVERTEXELEMENT9 kShaderDrawing[2][10] = {
    {E(0, F3, POS, 0), E(12, F3, NORMAL, 0), E(24, COLOR, DIFFUSE, 0), E(28, COLOR, DIFFUSE, 1), E(32, F2, TEX, 0),
     E(40, F2, TEX, 1), End},
    {E(0, F3, POS, 0), E(12, F4, POS, 1), E(28, F3, NORMAL, 0), E(40, F3, TANGENT, 0), E(52, F3, BINORMAL, 0),
     E(64, COLOR, DIFFUSE, 0), E(68, COLOR, DIFFUSE, 1), E(72, F2, TEX, 0), E(80, F2, TEX, 1), End},
};

}  // namespace

// Splits the index as kind * 27 + skinning * 9 + sets. Index 41 gives 5 sets, skinning 1 and kind
// 1: base size 76, texture sets at 76, 92, 108, 124 and 140. It returns 13 there, not counting
// End, so out needs room for one more element than the result, 19 at most. An index out of range
// returns -1 and leaves out untouched.
int Graphics_D3D9_ModelDeclarationElements(int index, D3DVERTEXELEMENT9 *out)
{
    if (index < 0 || index >= QV_D3D9_MODEL_DECLARATIONS) return -1;
    const int sets = index % 9, skinning = index / 9 % 3, kind = index / 27;
    const BASE_LAYOUT &base = kModelBases[kind][skinning];
    int count = 0;
    while (base.Elements[count].Stream != 0xFF) {
        out[count] = base.Elements[count];
        ++count;
    }
    for (int k = 0; k < sets; ++k) out[count++] = E(static_cast<WORD>(base.Size + 16 * k), F4, TEX, static_cast<BYTE>(k));
    out[count] = End;
    return count;
}

int Graphics_D3D9_VertexDeclarations_Create()
{
    // Drops earlier declarations first, since the loops below overwrite their pointers.
    Graphics_D3D9_VertexDeclarations_Release();
    if (!D3D9_IsDeviceValid()) return 0;
    // A declaration the device refuses stays null; binding it later binds nothing.
    for (int index = 0; index < QV_D3D9_MODEL_DECLARATIONS; ++index) {
        D3DVERTEXELEMENT9 elements[QV_D3D9_DECLARATION_ELEMENT_MAX];
        Graphics_D3D9_ModelDeclarationElements(index, elements);
        if (IDirect3DDevice9_CreateVertexDeclaration(elements, &D3D9Declarations.Model[index]) != S_OK)
            D3D9Declarations.Model[index] = nullptr;
    }
    for (int number = 0; number < QV_D3D9_SHADER_DECLARATIONS; ++number)
        if (IDirect3DDevice9_CreateVertexDeclaration(kShaderDrawing[number], &D3D9Declarations.ShaderDrawing[number]) != S_OK)
            D3D9Declarations.ShaderDrawing[number] = nullptr;
    return 0;
}

int Graphics_D3D9_VertexDeclarations_Release()
{
    if (!D3D9_IsDeviceValid()) return 0;
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_ResetPixelShader(0);
    // Iterates by reference to the pointer so that the array slot itself is cleared, not a copy.
    for (IDirect3DVertexDeclaration9 *&declaration : D3D9Declarations.Model) D3D9_ReleaseAndClear(&declaration);
    for (IDirect3DVertexDeclaration9 *&declaration : D3D9Declarations.ShaderDrawing) D3D9_ReleaseAndClear(&declaration);
    return 0;
}
