// The Direct3D 9 filter shader pack: the filter shader archive and the precompiled RGBA-mix table,
// each a packed blob of the library's data (size-prefixed Base64 decoded in place once, then one LZ
// block) unpacked on first use and kept until the back end ends.
#include "Filter.h"

#include "../../QvMemory.h"

#include "QvShaderTables.h"

#include <cstring>

D3D9_FILTER_SHADER_PACK D3D9FilterShaders;

namespace {

QV_PACKED_BLOB ArchiveBlob = {QvShaderArchive_FilterD3D9, QvShaderArchive_FilterD3D9Size, 0, 0};
QV_PACKED_BLOB MixBlob = {QvShaderTable_FilterD3D9, QvShaderTable_FilterD3D9Size, 0, 0};

static_assert(QvShaderTable_FilterD3D9Count == QV_D3D9_FILTER_MIX_SHADER_COUNT, "one RGBA-mix program an entry");

// The 512 sizes, then the codes in entry order: false unless the sizes account for the image exactly.
bool ReadMixTable(D3D9_FILTER_SHADER_PACK &pack, size_t size)
{
    const size_t header = 2 * QV_D3D9_FILTER_MIX_SHADER_COUNT;
    if (size < header) return false;
    size_t at = header;
    for (int k = 0; k < QV_D3D9_FILTER_MIX_SHADER_COUNT; ++k) {
        const uint16_t bytes = static_cast<uint16_t>(pack.MixImage[2 * k] | pack.MixImage[2 * k + 1] << 8);
        if (at + bytes > size) return false;
        pack.MixSize[k] = bytes;
        pack.MixCode[k] = bytes ? pack.MixImage + at : nullptr;
        at += bytes;
    }
    return at == size;
}

}  // namespace

int Graphics_D3D9_FilterShaderPack_Setup()
{
    D3D9_FILTER_SHADER_PACK &pack = D3D9FilterShaders;
    if (pack.Ready) return 1;
    size_t mixSize = 0, archiveSize = 0;
    pack.MixImage = Archive_UnpackBlob(&MixBlob, &mixSize);
    pack.ArchiveImage = pack.MixImage && ReadMixTable(pack, mixSize) ? Archive_UnpackBlob(&ArchiveBlob, &archiveSize) : nullptr;
    Archive_ResetRecord(&pack.Archive);
    if (!pack.ArchiveImage ||
        Archive_OpenMemoryImage(&pack.Archive, pack.ArchiveImage, archiveSize, 0, 0, nullptr, nullptr) != 0) {
        Graphics_D3D9_FilterShaderPack_Release();
        return 0;
    }
    pack.ArchiveOpen = 1;
    pack.Ready = 1;
    return 1;
}

int Graphics_D3D9_FilterShaderPack_Release()
{
    D3D9_FILTER_SHADER_PACK &pack = D3D9FilterShaders;
    if (pack.ArchiveOpen) Archive_CloseAndReset(&pack.Archive);
    if (pack.ArchiveImage) QV_FREE(pack.ArchiveImage);
    if (pack.MixImage) QV_FREE(pack.MixImage);
    std::memset(&pack, 0, sizeof pack);
    return 1;
}
