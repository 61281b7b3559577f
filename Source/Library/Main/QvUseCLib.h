// Image decoding handed to the C libraries: JPEG (libjpeg), PNG (libpng) and TIFF (libtiff), and the
// memory layer that the library gives libjpeg.
#pragma once

#include "QvBaseImage.h"

int LoadJpegImage(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly);
int LoadPngImage(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly);
int LoadTiffImage(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly);

// A JPEG decoded as its rows are asked for, top to bottom. Open reads the header and gives null (and
// says nothing) for a picture it does not take (not a JPEG, progressive, CMYK, damaged before its
// first row): such a picture is loaded whole; the header says the rows' usual format (RGB24 or Gray8).
// Start, called at most once and before the first Read, picks the rows' layout for a colour picture
// (a grey one stays Gray8) and gives their bytes a pixel; a Read without it starts with the usual
// layout. Both give -1 when the picture proves damaged (said in the log), QV_IMAGE_LOAD_NO_MEMORY when
// the decoder's memory ran out; Read gives the rows read (fewer at the end). The stream must stay open
// until Close.
enum { JPEG_ROWS_DEFAULT = 0, JPEG_ROWS_RGBX = 1, JPEG_ROWS_BGRX = 2 };
struct JpegRows;
JpegRows *OpenJpegRows(STREAM_DATA *stream, BASE_IMAGE *header);
int StartJpegRows(JpegRows *rows, int layout);
int ReadJpegRows(JpegRows *rows, uint8_t *into, int pitch, int count);
void CloseJpegRows(JpegRows *rows);

// libjpeg's backing-store record: three methods, then room for a file pointer and a 64-byte name, in
// which the library's store keeps a block of memory.
struct jpeg_common_struct;
struct JpegBackingStore;
using JpegStoreTransfer = void (*)(jpeg_common_struct *, JpegBackingStore *, void *, long, long);
struct JpegBackingStore {
    JpegStoreTransfer read;
    JpegStoreTransfer write;
    void (*close)(jpeg_common_struct *, JpegBackingStore *);
    union {
        struct {
            uint8_t *buffer;
            size_t capacity;
            size_t filled;  // bytes up to the furthest write
        } memory;
        unsigned char room[sizeof(void *) + 64];
    };
};
static_assert(sizeof(JpegBackingStore) == 4 * sizeof(void *) + 64, "libjpeg's backing-store record");

// The system-dependent memory interface below libjpeg's memory manager; defining it here keeps the
// library's own default out of the link.
extern "C" {
void *jpeg_get_small(jpeg_common_struct *cinfo, size_t size);
void jpeg_free_small(jpeg_common_struct *cinfo, void *object, size_t size);
void *jpeg_get_large(jpeg_common_struct *cinfo, size_t size);
void jpeg_free_large(jpeg_common_struct *cinfo, void *object, size_t size);
size_t jpeg_mem_available(jpeg_common_struct *cinfo, size_t minimum, size_t maximum, size_t alreadyAllocated);
void jpeg_open_backing_store(jpeg_common_struct *cinfo, JpegBackingStore *info, long totalBytes);
long jpeg_mem_init(jpeg_common_struct *cinfo);
void jpeg_mem_term(jpeg_common_struct *cinfo);
}
