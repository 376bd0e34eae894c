#include "streams/jpeg/JpegCodec.h"

#include "platform/picture_limits.h"

#include <new>

namespace Quadrel::jpeg {

// Both runs below take the library's error exit by a long jump back to their setjmp. Between
// the setjmp and any library call they hold no object with a non-trivial destructor, and every
// value read after the jump lives in the context, not on the stack.

bool compressImage(JpegContext& context, std::FILE* file, const WriteJob& job) {
    jpeg_compress_struct& info = context.compress;
    info = jpeg_compress_struct{};
    info.err = &context.errorManager;
    info.client_data = &context;
    context.warningsFail = false;
    context.cursor = const_cast<std::uint8_t*>(job.pixels);
    if (setjmp(context.returnPoint) != 0) {
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = job.width;
    info.image_height = job.height;
    info.input_components = static_cast<int>(job.components);
    info.in_color_space = job.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults give JFIF 1.01 with density unit 0 and 1 x 1, YCbCr sampled 2 x 2, 1 x 1,
    // 1 x 1 (one 1 x 1 component for grey), standard Huffman tables, interleaved, no
    // optimisation and no restart markers.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, job.quality, FALSE);
    info.smoothing_factor = job.smoothing;
    jpeg_start_compress(&info, TRUE);
    jpeg_write_marker(&info, JPEG_COM, job.comment, static_cast<unsigned int>(job.commentLength));
    const std::size_t rowBytes = static_cast<std::size_t>(job.width) * job.components;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = context.cursor;
        jpeg_write_scanlines(&info, &row, 1);
        context.cursor += rowBytes;
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

ReadOutcome decompressImage(JpegContext& context, std::FILE* file, ReadResult& result) {
    jpeg_decompress_struct& info = context.decompress;
    info = jpeg_decompress_struct{};
    info.err = &context.errorManager;
    info.client_data = &context;
    context.warningsFail = true;
    context.buffer = nullptr;
    if (setjmp(context.returnPoint) != 0) {
        return ReadOutcome::libraryFailed;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    info.quantize_colors = FALSE;

    // The header is known: check the target, or allocate the buffer, before any row is decoded.
    const std::uint32_t components = info.out_color_space == JCS_GRAYSCALE ? 1 : 3;
    result.width = info.image_width;
    result.height = info.image_height;
    result.components = components;
    const std::uint64_t samples =
        static_cast<std::uint64_t>(info.image_width) * info.image_height * components;
    if (context.expectedComponents != 0) {
        if (info.image_width != context.expectedWidth ||
            info.image_height != context.expectedHeight ||
            components != context.expectedComponents) {
            jpeg_destroy_decompress(&info);
            return ReadOutcome::mismatch;
        }
    } else {
        // Bounded as the movie readers bound a frame: a short file may declare any size.
        if (!pictureSizeAcceptable(info.image_width, info.image_height) || samples > kMaxSamples) {
            jpeg_destroy_decompress(&info);
            return ReadOutcome::tooLarge;
        }
        context.buffer = new (std::nothrow) std::uint8_t[samples];
        if (context.buffer == nullptr) {
            jpeg_destroy_decompress(&info);
            return ReadOutcome::noMemory;
        }
        context.cursor = context.buffer;
    }

    jpeg_start_decompress(&info);
    const std::size_t rowBytes = static_cast<std::size_t>(info.output_width) * components;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = context.cursor;
        const JDIMENSION rows = jpeg_read_scanlines(&info, &row, 1);
        context.cursor += rowBytes * rows;
    }
    // The saved comments go with the image pool when the decompression finishes.
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr;
         marker = marker->next) {
        if (marker->marker == JPEG_COM) {
            appendComment(marker->data, marker->data_length);
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return ReadOutcome::ok;
}

} // namespace Quadrel::jpeg
