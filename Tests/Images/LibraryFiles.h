// PNG and JPEG files written by libpng and libjpeg, for the image tests and benchmarks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <jpeglib.h>
#include <png.h>

// The bytes of a file a library has just written (libtiff writes only to files), which goes.
inline std::vector<uint8_t> TakeWrittenFile(const char *name) {
    std::ifstream in(name, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A file that cannot be opened yields an empty vector.
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Closed before removal because Windows does not delete a file that is still open this way.
    in.close();
    std::remove(name);
    return file;
}

// ---- PNG fixtures ----

struct PngSpec {
    int width, height, bitDepth, colorType;
    // Each row starts on a new byte: 10 pixels of 1 bit take 2 bytes. Samples of 16 bits are
    // stored high byte first.
    std::vector<uint8_t> rows;  // packed rows as the file holds them
    std::vector<png_color> palette;
    // Entry i is the alpha of palette index i. The list may be shorter than the palette, and the
    // remaining colours are then opaque.
    std::vector<uint8_t> transparentAlphas;
    bool hasTransparentColor = false;
    png_color_16 transparentColor = {};
    bool interlaced = false;
    // 0 is a real level, meaning no compression, so a negative value has to mark the default.
    int compressionLevel = -1;  // zlib's, -1 for libpng's default
};

// libpng calls this repeatedly with successive pieces of the file. The pointer it hands back is
// the vector registered in WritePng, so that vector must outlive the writing.
inline void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline std::vector<uint8_t> WritePng(const PngSpec &spec) {
    std::vector<uint8_t> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &file, AppendBytes, nullptr);
    if (spec.compressionLevel >= 0) png_set_compression_level(png, spec.compressionLevel);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Palette and transparency must be set before png_write_info, which writes their chunks ahead
    // of the image data.
    if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    if (!spec.transparentAlphas.empty())
        png_set_tRNS(png, info, spec.transparentAlphas.data(), static_cast<int>(spec.transparentAlphas.size()), nullptr);
    if (spec.hasTransparentColor) png_set_tRNS(png, info, nullptr, 0, &spec.transparentColor);
    png_write_info(png, info);
    // The stride comes from the data, so rows must hold exactly height rows of equal length and
    // height must not be 0.
    size_t rowBytes = spec.rows.size() / spec.height;
    std::vector<png_bytep> rows;
    for (int y = 0; y < spec.height; ++y) rows.push_back(const_cast<png_bytep>(spec.rows.data() + y * rowBytes));
    // Takes whole rows even for an interlaced file, since libpng makes the seven Adam7 passes
    // itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

inline std::vector<uint8_t> WriteJpeg(int width, int height, int components, J_COLOR_SPACE space, const std::vector<uint8_t> &pixels,
                               bool progressive = false, int quality = 100) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it.
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    // A null buffer makes libjpeg allocate and grow one itself. Pointer and size are final only
    // after jpeg_finish_compress, and the memory then belongs to this function.
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    if (space == JCS_CMYK) jpeg_set_colorspace(&cinfo, JCS_CMYK);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // jpeg_write_scanlines advances next_scanline, which drives the loop. Rows are taken as
        // tightly packed, width * components bytes each.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + cinfo.next_scanline * width * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> file(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    // jpeg_destroy_compress does not release the output buffer, so it is freed here once copied.
    free(buffer);
    return file;
}

// libjpeg's own decoding of a file, scanline by scanline into rows rowBytes apart from `pixels` on, in
// the colour space asked for (JCS_UNKNOWN: libjpeg's default output, RGB for a colour file).
inline void DecodeJpegRows(const std::vector<uint8_t> &file, uint8_t *pixels, size_t rowBytes, J_COLOR_SPACE space)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header picks the default output space, so an override has to come after it and
    // before decompression starts.
    if (space != JCS_UNKNOWN) cinfo.out_color_space = space;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        // The caller provides room for output_height rows, with rowBytes at least one decoded row
        // long. Any padding between rows is left untouched.
        JSAMPROW row = &pixels[static_cast<size_t>(cinfo.output_scanline) * rowBytes];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}
