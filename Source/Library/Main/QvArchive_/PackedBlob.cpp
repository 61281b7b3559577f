// Packed blobs of the library's own data (built-in shader tables and archives): size-prefixed Base64
// text of one LZ block, decoded in place over its own text the first time, then unpacked into a new
// allocation on each request.
#include "QvArchive_.h"

#include "QvMemory.h"

uint8_t *Archive_UnpackBlob(QV_PACKED_BLOB *blob, size_t *size)
{
    if (!blob->Decoded) {
        const int64_t block = DecodeSizedBase64(blob->Text, blob->TextSize, blob->Text, blob->TextSize);
        if (block < 0) return nullptr;
        blob->BlockSize = static_cast<size_t>(block);
        blob->Decoded = 1;
    }
    const int64_t unpacked = DecodeLZ(blob->Text, blob->BlockSize, nullptr, 0);
    if (unpacked <= 0) return nullptr;
    uint8_t *image = static_cast<uint8_t *>(QV_ALLOC_ZERO(static_cast<size_t>(unpacked)));
    if (!image) return nullptr;
    if (DecodeLZ(blob->Text, blob->BlockSize, image, static_cast<size_t>(unpacked)) != unpacked) {
        QV_FREE(image);
        return nullptr;
    }
    *size = static_cast<size_t>(unpacked);
    return image;
}
