// The toon outline pass of a mesh on Direct3D 9.
#include "../QvModelD3D9.h"

void Model_D3D9_DrawOutline(MODEL_D3D9_MESH_DRAW &, int) {}

int Model_D3D9_SetupOutlineMaterial(D3D9_BLEND_SETUP *, MODEL_MESH *, float) { return 0; }

void Model_D3D9_ApplyOutlineBlend(const MODELBASE_RECORD *, D3D9_BLEND_SETUP *, MODEL_MESH *, uint8_t) {}

int Model_D3D9_SetupOutlineVertices(MODELBASE_TLIST *) { return 0; }

const void *Model_D3D9_FillOutlineVertices(MODELBASE_TLIST *, const MODEL_MATERIAL *, float) { return nullptr; }
