// Image decoding handed to the C libraries: JPEG (libjpeg), PNG (libpng) and TIFF (libtiff).
#pragma once

#include "QvBaseImage.h"

int LoadJpegImage(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly);
int LoadPngImage(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly);
int LoadTiffImage(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly);
