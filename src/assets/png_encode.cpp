#include "assets/png_encode.h"

#include <cstring>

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

}  // namespace

Result<std::string> encode_rgba_png(std::string_view pixels, std::uint32_t width, std::uint32_t height,
                                    PngEffort effort) {
    PngImage image(width, height);
    if (effort == PngEffort::Fast) image.get()->flags |= PNG_IMAGE_FLAG_FAST;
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
