#include "assets/png_encode.h"

#include <cstring>
#include <vector>

#include <png.h>

namespace pw {
namespace {

// The simplified API keeps libpng's longjmp error handling inside libpng;
// this frees what it allocated whichever way the write ends.
class PngImage {
public:
    PngImage(std::uint32_t width, std::uint32_t height) {
        std::memset(&image_, 0, sizeof image_);
        image_.version = PNG_IMAGE_VERSION;
        image_.width = width;
        image_.height = height;
        image_.format = PNG_FORMAT_RGBA;
    }
    ~PngImage() { png_image_free(&image_); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
    png_image* get() { return &image_; }
    std::string message() const { return image_.message; }

private:
    png_image image_;
};

// Appends to a string that grows with the output, so the encoding costs what
// the PNG weighs, not the worst case the simplified API reserves up front.
struct GrowingOutput {
    std::string bytes;
    bool failed = false;
};

void append_output(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<GrowingOutput*>(png_get_io_ptr(png));
    try {
        out->bytes.append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
        out->failed = true;
    }
    if (out->failed) png_error(png, "out of memory");
}

void flush_nothing(png_structp) {}

bool opaque(std::string_view pixels) {
    for (std::size_t i = 3; i < pixels.size(); i += 4) {
        if (static_cast<unsigned char>(pixels[i]) != 255) return false;
    }
    return true;
}

// Everything that may longjmp lives here and owns no C++ object.
bool write_fast(png_structp png, png_infop info, std::string_view pixels, std::uint32_t width, std::uint32_t height,
                bool rgb, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, width, height, 8, rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    const std::size_t stride = std::size_t{width} * 4;
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto* from = reinterpret_cast<const png_byte*>(pixels.data()) + y * stride;
        if (rgb) {
            for (std::size_t x = 0; x < width; ++x) std::memcpy(row + x * 3, from + x * 4, 3);
            png_write_row(png, row);
        } else {
            png_write_row(png, const_cast<png_bytep>(from));
        }
    }
    png_write_end(png, nullptr);
    return true;
}

// An opaque picture is written without its alpha channel: a quarter less to
// compress and to send, and it decodes to the same RGBA.
Result<std::string> encode_fast(std::string_view pixels, std::uint32_t width, std::uint32_t height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return fail("png encoder unavailable");
    png_infop info = png_create_info_struct(png);
    GrowingOutput out;
    out.bytes.reserve(pixels.size() / 4);
    png_set_write_fn(png, &out, append_output, flush_nothing);
    const bool rgb = opaque(pixels);
    std::vector<png_byte> row(std::size_t{width} * 3);
    const bool written = info && write_fast(png, info, pixels, width, height, rgb, row.data());
    png_destroy_write_struct(&png, &info);
    if (!written || out.failed) return fail("png encoding failed");
    return std::move(out.bytes);
}

}  // namespace

Result<std::string> encode_rgba_png(std::string_view pixels, std::uint32_t width, std::uint32_t height,
                                    PngEffort effort) {
    if (effort == PngEffort::Fast) return encode_fast(pixels, width, height);
    PngImage image(width, height);
    // The worst case bound is a little above the pixels themselves; the
    // buffer is cut to the real length afterwards.
    png_alloc_size_t length = PNG_IMAGE_PNG_SIZE_MAX(*image.get());
    if (length == 0) return fail("image too large");
    std::string png(length, '\0');
    const int ok = png_image_write_to_memory(image.get(), png.data(), &length, 0, pixels.data(),
                                             static_cast<png_int_32>(width) * 4, nullptr);
    if (!ok) return fail(image.message());
    png.resize(length);
    return png;
}

}  // namespace pw
