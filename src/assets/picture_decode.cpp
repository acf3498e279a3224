/*
 * Turns JPEG, PNG, WebP and GIF bytes into plain 8-bit pixels, and shrinks pixels or encodes them
 * as JPEG again. There are two ways in: `decode_picture` chooses by extension and may decode a
 * JPEG below full size, while `decode_rgba` looks at the leading bytes and yields four channels
 * within the caller's limits. Sizes are checked before a pixel buffer is allocated. libjpeg
 * reports errors by a long jump, so the `run_` functions make the library calls while their
 * callers own the buffers and clean up. EXIF orientation is applied last or, for JPEG to RGBA, row
 * by row.
 */
#include "assets/picture_decode.h"

#include "assets/bmp_decode.h"

#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace pw {
namespace {

Result<Pixels> unreadable() { return fail(std::string(picture_error::kUnreadable)); }
Result<Pixels> too_large() { return fail(std::string(picture_error::kTooLarge)); }

// The parameters are 64 bits wide so that the product of two 32-bit sides cannot wrap around and
// slip under the limit.
bool within_limits(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels) {
    return width > 0 && height > 0 && width * height <= max_pixels;
}

// What a decode may hold and the words for each way it stops.
struct SizeRules {
    std::uint64_t max_width;
    std::uint64_t max_height;
    std::uint64_t max_pixels;
    // Answered when one side is too long; `pixel_limit` is for sides that pass but multiply to too
    // many pixels.
    std::string_view header_limit;
    std::string_view pixel_limit;
    // Used for damaged input, and for a picture that claims a side of zero.
    std::string_view unreadable;
};

// Sets no bound on a single side: the pixel count alone decides.
constexpr SizeRules kVersionRules{UINT32_MAX, UINT32_MAX, kMaxDecodedPixels, picture_error::kTooLarge,
                                  picture_error::kTooLarge, picture_error::kUnreadable};

// A pixel takes four bytes, so the byte limit is divided by 4: 4,000,000 bytes allow 1,000,000
// pixels.
SizeRules rgba_rules(const RgbaLimits& limits) {
    return {limits.max_width,           limits.max_height,           limits.max_bytes / 4,
            rgba_error::kDimensionsTooLarge, rgba_error::kTooLargeToCopy, rgba_error::kDamaged};
}

// The order decides the words: a picture that breaks both the side limit and the pixel limit is
// reported under `header_limit`.
Result<void> check_size(std::uint64_t width, std::uint64_t height, const SizeRules& rules) {
    if (width == 0 || height == 0) return fail(std::string(rules.unreadable));
    if (width > rules.max_width || height > rules.max_height) return fail(std::string(rules.header_limit));
    if (width * height > rules.max_pixels) return fail(std::string(rules.pixel_limit));
    return {};
}

// ---- JPEG -----------------------------------------------------------------

struct JpegFailure {
    // Must stay the first member: libjpeg hands back a pointer to the manager, and `jpeg_fail`
    // casts it to the whole struct to find the jump buffer.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that its error exit does not return. The value 1 makes `setjmp` come back
// non-zero, so the caller passes over the decode or encode and goes on to its cleanup.
[[noreturn]] void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}
// Replaces the default that prints to stderr. Warnings about damage the library can work around
// end here too, so such a picture still decodes.
void jpeg_quiet(j_common_ptr, int) {}

// The numerator over 8 that keeps the long side at least `wanted`, or within
// 3 percent of it: 4000 pixels halved to 2000 serve for 2048, and a half-size
// decode is much cheaper than a five-eighths one.
unsigned jpeg_scale(std::uint32_t long_side, std::uint32_t wanted) {
    // 97 percent, rounded up: for 2048 this is (198,656 + 99) / 100 = 1987.
    const std::uint64_t enough = (std::uint64_t{wanted} * 97 + 99) / 100;
    for (unsigned num = 1; num < 8; ++num) {
        // libjpeg rounds scaled sides up, hence the + 7. With a long side of 4000 and 1987 enough,
        // 3/8 gives 1500 and is passed over, and 4/8 gives 2000 and is taken. A `wanted` of 0 is
        // met by 1/8 straight away.
        if ((std::uint64_t{long_side} * num + 7) / 8 >= enough) return num;
    }
    // Full size is the most there is: a picture smaller than `wanted` is not enlarged.
    return 8;
}

// A plain value rather than a `Result`, so that the functions a long jump may leave have no error
// text to destroy.
enum class JpegStop { Done, Unreadable, TooLarge };

// Everything that may longjmp lives here, and owns no C++ object: the caller
// holds the pixel buffer and the orientation.
JpegStop run_jpeg_decode(jpeg_decompress_struct& info, std::string_view bytes, std::uint32_t min_long_side,
                         Pixels& out, int& orientation) {
    // The library reads from the caller's bytes without copying them, so they must live until the
    // decode ends.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    // Has to come before the header is read, since markers not asked for by then are skipped. EXIF
    // travels in APP1.
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return JpegStop::Unreadable;
    // The full size has a limit of its own; the scaled size is checked separately below.
    if (!within_limits(info.image_width, info.image_height, kMaxVersionSourcePixels)) return JpegStop::TooLarge;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1) {
            orientation = exif_orientation(
                std::string_view(reinterpret_cast<const char*>(marker->data), marker->data_length));
            // APP1 can hold other data than EXIF, which yields 1, so the search goes on until a
            // block gives a real turn.
            if (orientation != 1) break;
        }
    }
    // Set after the header, because reading it fills in the default output settings.
    info.out_color_space = JCS_RGB;
    info.scale_num = jpeg_scale(std::max(info.image_width, info.image_height), min_long_side);
    info.scale_denom = 8;
    // Versions are averaged down further: the quicker transform and plain chroma upsampling do not show there.
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    // Works out the scaled size without starting the decode, so it can be checked and the buffer
    // allocated first. 4000 x 3000 at 4/8 gives 2000 x 1500, or 9,000,000 bytes at three channels.
    jpeg_calc_output_dimensions(&info);
    if (!within_limits(info.output_width, info.output_height, kMaxDecodedPixels)) return JpegStop::TooLarge;
    out.width = info.output_width;
    out.height = info.output_height;
    out.channels = 3;
    out.data.resize(std::size_t{out.width} * out.height * 3);
    jpeg_start_decompress(&info);
    if (info.output_components != 3) return JpegStop::Unreadable;
    // The library moves `output_scanline` on as rows are delivered, so the loop needs no counter
    // of its own.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.data.data() + std::size_t{info.output_scanline} * out.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    // Valid only once all rows have been read; stopping early would make this call an error.
    jpeg_finish_decompress(&info);
    return JpegStop::Done;
}

Result<Pixels> decode_jpeg(std::string_view bytes, std::uint32_t min_long_side) {
    // Everything with a destructor is declared out here, before `setjmp`, so a jump skips no
    // cleanup.
    Pixels out;
    int orientation = 1;
    JpegStop stop = JpegStop::Unreadable;
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    // Set after `jpeg_std_error`, which fills the whole table with defaults and would undo these
    // two.
    failure.manager.error_exit = jpeg_fail;
    failure.manager.emit_message = jpeg_quiet;
    jpeg_create_decompress(&info);
    // After a jump `setjmp` returns 1, the decode is not run again, and `stop` still says
    // Unreadable.
    if (setjmp(failure.jump) == 0) stop = run_jpeg_decode(info, bytes, min_long_side, out, orientation);
    // Reached after success, refusal and jump alike, and frees what the library allocated.
    jpeg_destroy_decompress(&info);
    if (stop == JpegStop::TooLarge) return too_large();
    if (stop != JpegStop::Done) return unreadable();
    return apply_orientation(std::move(out), orientation);
}

// ---- PNG ------------------------------------------------------------------

Result<Pixels> decode_png(std::string_view bytes) {
    // The simplified libpng interface expects the struct zeroed, with the version set, before the
    // first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return unreadable();
    // From here on each return has to release the reader's state, early ones included.
    std::unique_ptr<png_image, void (*)(png_image*)> guard(&image, [](png_image* i) { png_image_free(i); });
    if (!within_limits(image.width, image.height, kMaxDecodedPixels)) return too_large();
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Writing the format after the header tells the library what to convert to, so palette, grey
    // and 16-bit pictures also arrive as 8-bit RGB or RGBA.
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    Pixels out;
    out.width = image.width;
    out.height = image.height;
    out.channels = alpha ? 4 : 3;
    // The macro computes from the format chosen above, so that choice must come first.
    out.data.resize(PNG_IMAGE_SIZE(image));
    // A stride of 0 means rows without padding, which is the layout `Pixels` uses. No background
    // is needed because alpha is kept.
    if (!png_image_finish_read(&image, nullptr, out.data.data(), 0, nullptr)) return unreadable();
    return out;
}

// ---- WebP -----------------------------------------------------------------

Result<Pixels> decode_webp_still(const std::uint8_t* data, std::size_t size, const SizeRules& rules = kVersionRules,
                                 bool rgba = false) {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) return fail(std::string(rules.unreadable));
    // Checks the sizes inside the stream itself, which for an animation are those of the frame.
    TRY(check_size(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height), rules));
    Pixels out;
    out.width = static_cast<std::uint32_t>(features.width);
    out.height = static_cast<std::uint32_t>(features.height);
    // `rgba` forces a fourth channel on opaque pictures; otherwise only those with alpha pay for
    // it.
    out.channels = features.has_alpha || rgba ? 4 : 3;
    out.data.resize(std::size_t{out.width} * out.height * out.channels);
    // Bytes per row without padding, so 100 pixels in three channels make a stride of 300.
    const int stride = static_cast<int>(out.width * out.channels);
    const std::uint8_t* done = out.channels == 4
                                   ? WebPDecodeRGBAInto(data, size, out.data.data(), out.data.size(), stride)
                                   : WebPDecodeRGBInto(data, size, out.data.data(), out.data.size(), stride);
    if (done == nullptr) return fail(std::string(rules.unreadable));
    return out;
}

Result<Pixels> decode_webp(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return unreadable();
    // A still picture is decoded directly, and only an animation needs the demuxer.
    if (!features.has_animation) return decode_webp_still(data, bytes.size());
    WebPData whole{data, bytes.size()};
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&whole), WebPDemuxDelete);
    if (!demux) return unreadable();
    WebPIterator frame{};
    // The demuxer counts frames from 1; 0 would ask for the last one.
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return unreadable();
    auto first = decode_webp_still(frame.fragment.bytes, frame.fragment.size);
    // The iterator's fragment is used by the decode above, so it is released only afterwards, and
    // before `demux` is deleted.
    WebPDemuxReleaseIterator(&frame);
    return first;
}

// ---- GIF ------------------------------------------------------------------

struct GifInput {
    std::string_view bytes;
    // How far the input has been read. `read_gif` advances it by no more than what is left, so it
    // stays within `bytes`.
    std::size_t at = 0;
};

int read_gif(GifFileType* gif, GifByteType* out, int wanted) {
    auto* input = static_cast<GifInput*>(gif->UserData);
    // Near the end this gives less than was asked for, down to 0, and giflib takes a short count
    // as a read error. With 10 bytes left and 16 wanted, it copies 10.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(wanted), input->bytes.size() - input->at);
    std::memcpy(out, input->bytes.data() + input->at, n);
    input->at += n;
    return static_cast<int>(n);
}

// Lets a `unique_ptr` close the file on each return; the close error is dropped because the
// picture has been read or refused by then.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

// The first frame painted on the logical screen, transparent elsewhere.
Result<Pixels> decode_gif(std::string_view bytes, const SizeRules& rules = kVersionRules) {
    auto damaged = [&]() -> Result<Pixels> { return fail(std::string(rules.unreadable)); };
    // Declared before `gif`, which keeps a pointer to it, so it is destroyed after the file has
    // been closed.
    GifInput input{bytes};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, read_gif, &error));
    if (!gif) return damaged();
    if (gif->SWidth <= 0 || gif->SHeight <= 0) return damaged();
    // The result has the size of the logical screen, so that size is checked before anything is
    // read for it.
    TRY(check_size(std::uint64_t(gif->SWidth), std::uint64_t(gif->SHeight), rules));
    // No colour index is -1, so without a graphics control block nothing is treated as
    // transparent.
    int transparent = -1;
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    do {
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return damaged();
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return damaged();
            // In this block the first byte is its length, the lowest bit of the next says whether
            // a transparent colour is set, and byte 4 is its index. The length test comes first so
            // that byte 4 is there to read.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && (block[1] & 1) != 0) {
                transparent = block[4];
            }
            // An extension is a chain of sub-blocks ending in null. It must be read to its end, or
            // the next record would start in the middle of it.
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return damaged();
            }
        }
    } while (record != IMAGE_DESC_RECORD_TYPE && record != TERMINATE_RECORD_TYPE);
    // Reaching the terminator first means the file holds no image.
    if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif.get()) == GIF_ERROR) return damaged();

    const GifImageDesc& frame = gif->Image;
    // A frame's own colours take precedence over the table shared by the whole file.
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (colours == nullptr || frame.Width <= 0 || frame.Height <= 0) return damaged();
    // A frame states its size apart from the screen and may be larger, and the row buffers below
    // are sized by the frame.
    TRY(check_size(std::uint64_t(frame.Width), std::uint64_t(frame.Height), rules));
    std::vector<std::vector<GifByteType>> rows(static_cast<std::size_t>(frame.Height),
                                               std::vector<GifByteType>(static_cast<std::size_t>(frame.Width)));
    auto read_row = [&](int y) { return DGifGetLine(gif.get(), rows[static_cast<std::size_t>(y)].data(), frame.Width); };
    if (frame.Interlace) {
        // Interlaced rows come in four passes. For a height of 10 they are rows 0 and 8, then 4,
        // then 2 and 6, then 1, 3, 5, 7 and 9, so each row is filled once.
        static constexpr int kStart[] = {0, 4, 2, 1};
        static constexpr int kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int y = kStart[pass]; y < frame.Height; y += kStep[pass]) {
                if (read_row(y) == GIF_ERROR) return damaged();
            }
        }
    } else {
        for (int y = 0; y < frame.Height; ++y) {
            if (read_row(y) == GIF_ERROR) return damaged();
        }
    }

    Pixels out;
    out.width = static_cast<std::uint32_t>(gif->SWidth);
    out.height = static_cast<std::uint32_t>(gif->SHeight);
    out.channels = 4;
    // All zero is transparent black, which is what remains wherever the frame does not paint.
    out.data.assign(std::size_t{out.width} * out.height * 4, 0);
    for (int y = 0; y < frame.Height; ++y) {
        // A frame may reach past the screen. With a screen 10 high, a top of 8 and 4 rows, rows 0
        // and 1 land on 8 and 9 and the other two are dropped.
        const long sy = long{frame.Top} + y;
        if (sy < 0 || sy >= gif->SHeight) continue;
        for (int x = 0; x < frame.Width; ++x) {
            const long sx = long{frame.Left} + x;
            const int index = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            // The last test keeps a damaged file's index from reading past the colour table; such
            // a pixel stays transparent.
            if (sx < 0 || sx >= gif->SWidth || index == transparent || index >= colours->ColorCount) continue;
            const GifColorType& c = colours->Colors[index];
            std::uint8_t* p = out.data.data() + (static_cast<std::size_t>(sy) * out.width + static_cast<std::size_t>(sx)) * 4;
            p[0] = c.Red;
            p[1] = c.Green;
            p[2] = c.Blue;
            p[3] = 255;
        }
    }
    return out;
}

// ---- EXIF -----------------------------------------------------------------

std::uint32_t read_uint(std::string_view bytes, std::size_t at, int width, bool little) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(little ? width - 1 - i : i)]);
        value = (value << 8) | b;
    }
    return value;
}

}  // namespace

// Names the same extensions as `decode_picture`, and the two must change together. The match is
// exact: lower case and no dot.
bool has_picture_decoder(std::string_view extension) {
    return extension == "jpg" || extension == "jpeg" || extension == "png" || extension == "gif" ||
           extension == "webp";
}

// Only JPEG uses `min_long_side`, since its decoder can scale while decoding; the other formats
// come back at full size.
Result<Pixels> decode_picture(std::string_view extension, std::string_view bytes, std::uint32_t min_long_side) {
    if (extension == "jpg" || extension == "jpeg") return decode_jpeg(bytes, min_long_side);
    if (extension == "png") return decode_png(bytes);
    if (extension == "webp") return decode_webp(bytes);
    if (extension == "gif") return decode_gif(bytes);
    return fail(std::string(picture_error::kNoDecoder) + std::string(extension));
}

int exif_orientation(std::string_view app1) {
    // The length is given because the mark contains zero bytes, and a plain literal would end at
    // the first of them.
    static constexpr std::string_view kExif("Exif\0\0", 6);
    if (!app1.starts_with(kExif)) return 1;
    // Offsets in a TIFF block count from its own start, so the six-byte mark must be cut off
    // first.
    return exif_orientation_of_tiff(app1.substr(6));
}

int exif_orientation_of_tiff(std::string_view tiff) {
    // The header takes 8 bytes: the byte order, a fixed number and the offset of the first
    // directory.
    if (tiff.size() < 8) return 1;
    bool little = false;
    if (tiff.starts_with("II")) {
        little = true;
    } else if (!tiff.starts_with("MM")) {
        return 1;
    }
    const std::uint32_t ifd = read_uint(tiff, 4, 4, little);
    // Leaves room for the two-byte entry count. The subtraction cannot wrap because the size is at
    // least 8 here.
    if (ifd > tiff.size() - 2) return 1;
    const std::uint32_t count = read_uint(tiff, ifd, 2, little);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the count: with the directory at 8, entry 0 starts at 10 and
        // entry 1 at 22.
        const std::size_t entry = std::size_t{ifd} + 2 + std::size_t{i} * 12;
        // The count comes from the file and may claim more entries than there are, so each one is
        // checked before it is read.
        if (entry + 12 > tiff.size()) return 1;
        // 0x0112 is the TIFF tag for orientation.
        if (read_uint(tiff, entry, 2, little) != 0x0112) continue;
        // A short value sits in the entry itself, 8 bytes in, and not behind an offset.
        const std::uint32_t value = read_uint(tiff, entry + 8, 2, little);
        // The first such entry decides. A value outside 1 to 8 counts as upright, so callers get a
        // number they can use.
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

Pixels apply_orientation(Pixels pixels, int orientation) {
    // Upright or unknown values hand the pixels back without copying them.
    if (orientation <= 1 || orientation > 8) return pixels;
    const std::size_t w = pixels.width;
    const std::size_t h = pixels.height;
    const std::size_t c = pixels.channels;
    // Orientations 5 to 8 involve a quarter turn, so width and height change places.
    const bool swap = orientation >= 5;
    Pixels out;
    out.width = static_cast<std::uint32_t>(swap ? h : w);
    out.height = static_cast<std::uint32_t>(swap ? w : h);
    out.channels = pixels.channels;
    out.data.resize(pixels.data.size());
    for (std::size_t y = 0; y < out.height; ++y) {
        for (std::size_t x = 0; x < out.width; ++x) {
            std::size_t sx = x;
            std::size_t sy = y;
            // Each case answers which source pixel belongs at output (x, y). For orientation 6 and
            // a 3 x 2 picture, output (0, 0) reads sx = 0, sy = 2 - 1 - 0 = 1: the bottom left
            // corner moves to the top left, a quarter turn clockwise.
            switch (orientation) {
                case 2: sx = w - 1 - x; break;
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;
                case 4: sy = h - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = h - 1 - x; break;
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;
                case 8: sx = w - 1 - y; sy = x; break;
                default: break;
            }
            std::memcpy(&out.data[(y * out.width + x) * c], &pixels.data[(sy * w + sx) * c], c);
        }
    }
    return out;
}

Pixels shrink_to_long_side(const Pixels& source, std::uint32_t long_side) {
    const std::uint32_t longest = std::max(source.width, source.height);
    // Only shrinks: a picture already small enough comes back as a copy at its own size.
    if (longest <= long_side) return source;
    const double scale = static_cast<double>(long_side) / longest;
    // Rounds to the nearest pixel but keeps at least one. Shrinking 4000 x 3 to a long side of 100
    // gives a height of 0.075, which would otherwise become 0.
    const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(source.width * scale + 0.5));
    const auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(source.height * scale + 0.5));
    const std::size_t c = source.channels;
    Pixels out;
    out.width = w;
    out.height = h;
    out.channels = source.channels;
    out.data.resize(std::size_t{w} * h * c);
    // Each output pixel is the plain average of the source block it covers.
    std::vector<std::size_t> x_edges(w + 1);
    // Whole-number edges split the row without gaps or overlaps: 10 source pixels onto 4 give the
    // edges 0, 2, 5, 7 and 10, so blocks of 2, 3, 2 and 3.
    for (std::size_t x = 0; x <= w; ++x) x_edges[x] = x * source.width / w;
    std::vector<std::uint32_t> sums(std::size_t{w} * c);
    std::vector<std::uint32_t> counts(w);
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t y0 = y * source.height / h;
        // Keeps at least one source row in each block, so the division below has no zero divisor.
        const std::size_t y1 = std::max(y0 + 1, (y + 1) * source.height / h);
        // The sums serve one output row at a time and must start again from zero for the next.
        std::fill(sums.begin(), sums.end(), 0);
        // Goes through the source row by row and adds to all columns at once, so memory is read in
        // order.
        for (std::size_t sy = y0; sy < y1; ++sy) {
            const std::uint8_t* row = source.data.data() + sy * source.width * c;
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t x1 = std::max(x_edges[x] + 1, x_edges[x + 1]);
                for (std::size_t sx = x_edges[x]; sx < x1; ++sx) {
                    for (std::size_t k = 0; k < c; ++k) sums[x * c + k] += row[sx * c + k];
                }
            }
        }
        for (std::size_t x = 0; x < w; ++x) {
            // The same block width as in the summing loop; the two must agree or the average would
            // be wrong.
            const std::size_t x1 = std::max(x_edges[x] + 1, x_edges[x + 1]);
            const auto n = static_cast<std::uint32_t>((x1 - x_edges[x]) * (y1 - y0));
            for (std::size_t k = 0; k < c; ++k) {
                // Adding half the count rounds to nearest: a sum of 7 over 2 pixels gives (7 + 1)
                // / 2 = 4.
                out.data[(y * w + x) * c + k] = static_cast<std::uint8_t>((sums[x * c + k] + n / 2) / n);
            }
        }
    }
    return out;
}

namespace {

JpegStop run_jpeg_encode(jpeg_compress_struct& info, const Pixels& pixels, int quality, std::vector<std::uint8_t>& row,
                         unsigned char*& buffer, unsigned long& size) {
    // Starting from a null buffer, the library allocates and enlarges the memory itself, and the
    // caller must free it.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = pixels.width;
    info.image_height = pixels.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Picks its defaults from the input colour space, so that must be set before, while the
    // quality and the transform must be set after or they would be reset.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.dct_method = JDCT_IFAST;
    jpeg_start_compress(&info, TRUE);
    const std::size_t c = pixels.channels;
    while (info.next_scanline < info.image_height) {
        const std::uint8_t* from = pixels.data.data() + std::size_t{info.next_scanline} * pixels.width * c;
        for (std::size_t x = 0; x < pixels.width; ++x) {
            // JPEG has no alpha, so the picture is laid on white; three-channel pixels count as
            // fully opaque.
            const unsigned alpha = c == 4 ? from[x * 4 + 3] : 255;
            for (std::size_t k = 0; k < 3; ++k) {
                // A weighted mix with white, rounded: black at alpha 128 gives (0 + 255 * 127 +
                // 127) / 255 = 127. At alpha 255 the colour is unchanged, and at 0 it is pure
                // white.
                row[x * 3 + k] = static_cast<std::uint8_t>((from[x * c + k] * alpha + 255 * (255 - alpha) + 127) / 255);
            }
        }
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    return JpegStop::Done;
}

}  // namespace

Result<std::string> encode_jpeg(const Pixels& pixels, int quality) {
    // Allocated here and not in `run_jpeg_encode`, where a jump would skip its destructor. Three
    // bytes a pixel are enough even for RGBA input, as alpha is blended away first.
    std::vector<std::uint8_t> row(std::size_t{pixels.width} * 3);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    JpegStop stop = JpegStop::Unreadable;
    jpeg_compress_struct info{};
    JpegFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpeg_fail;
    failure.manager.emit_message = jpeg_quiet;
    jpeg_create_compress(&info);
    if (setjmp(failure.jump) == 0) stop = run_jpeg_encode(info, pixels, quality, row, buffer, size);
    jpeg_destroy_compress(&info);
    std::string out;
    // Copied before the library's buffer is freed; the size is final only once the encode has
    // finished.
    if (stop == JpegStop::Done && buffer != nullptr) out.assign(reinterpret_cast<const char*>(buffer), size);
    // The library allocates this with `malloc`, so it needs `free`, which also accepts the null
    // left when nothing was allocated.
    std::free(buffer);
    if (stop != JpegStop::Done) return fail("jpeg encoding failed");
    return out;
}

// ---- 8-bit RGBA for the clipboard --------------------------------------------

namespace {

Result<Pixels> rgba_damaged() { return fail(std::string(rgba_error::kDamaged)); }

// PNG stores its lengths with the highest byte first.
std::uint32_t be32(std::string_view bytes, std::size_t at) { return read_uint(bytes, at, 4, false); }

// The eXIf chunk's TIFF block, wherever it sits; chunks are skipped by their
// lengths, so a damaged stream ends the search rather than the decode.
std::string_view png_exif(std::string_view bytes) {
    // Starts after the eight-byte signature.
    std::size_t at = 8;
    // A chunk takes at least 12 bytes: four each for the length, the type and the checksum.
    while (at + 12 <= bytes.size()) {
        const std::uint64_t length = be32(bytes, at);
        const std::string_view type = bytes.substr(at + 4, 4);
        // Compared by subtraction, which the loop condition keeps from wrapping. The empty answer
        // reads as upright later on.
        if (length > bytes.size() - at - 12) return {};
        if (type == "eXIf") return bytes.substr(at + 8, length);
        if (type == "IEND") return {};
        // A header chunk with 13 bytes of data at position 8 leads to 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    return {};
}

Result<Pixels> decode_png_rgba(std::string_view bytes, const SizeRules& rules) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        // Adds the library's own words, which `decode_png` leaves out.
        return fail(std::string(rules.unreadable) + ": " + image.message);
    }
    std::unique_ptr<png_image, void (*)(png_image*)> guard(&image, [](png_image* i) { png_image_free(i); });
    TRY(check_size(image.width, image.height, rules));
    // Four channels whatever the file holds; opaque pictures get an alpha of 255.
    image.format = PNG_FORMAT_RGBA;
    Pixels out;
    out.width = image.width;
    out.height = image.height;
    out.channels = 4;
    out.data.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.data.data(), 0, nullptr)) {
        return fail(std::string(rules.unreadable) + ": " + image.message);
    }
    return apply_orientation(std::move(out), exif_orientation_of_tiff(png_exif(bytes)));
}

// Ink to light: each of C, M and Y is taken away from white by K as well.
void cmyk_row_to_rgba(std::uint8_t* row, std::size_t pixels, bool inverted) {
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* p = row + i * 4;
        // Read into locals first, because the same four bytes are overwritten with the result.
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        // Inverted files store 255 for no ink, so their values already are amounts of light.
        // Otherwise they are turned round: full cyan (255, 0, 0, 0) becomes 0, 255, 255, 255 and
        // then the colour 0, 255, 255.
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        p[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
        p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        p[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
        p[3] = 255;
    }
}

// Puts decoded row `sy` of a w x h picture where EXIF orientation `o` shows
// it, so a turned picture never needs a second full buffer.
void place_row(Pixels& out, const std::uint8_t* row, std::size_t sy, std::size_t w, std::size_t h, int o) {
    // The width as shown, which for a quarter turn is the height of the decoded picture.
    const std::size_t dw = out.width;
    for (std::size_t sx = 0; sx < w; ++sx) {
        std::size_t dx = sx, dy = sy;
        // The reverse of the table in `apply_orientation`: from a source pixel to its place. For
        // orientation 6 and a 3 x 2 picture, the pixel at (0, 1) goes to dx = 2 - 1 - 1 = 0, dy =
        // 0, matching the example there. A change to one table needs the same change in the other.
        switch (o) {
            case 2: dx = w - 1 - sx; break;
            case 3: dx = w - 1 - sx; dy = h - 1 - sy; break;
            case 4: dy = h - 1 - sy; break;
            case 5: dx = sy; dy = sx; break;
            case 6: dx = h - 1 - sy; dy = sx; break;
            case 7: dx = h - 1 - sy; dy = w - 1 - sx; break;
            case 8: dx = sy; dy = w - 1 - sx; break;
            default: break;
        }
        std::memcpy(&out.data[(dy * dw + dx) * 4], row + sx * 4, 4);
    }
}

JpegStop run_jpeg_rgba(jpeg_decompress_struct& info, std::string_view bytes, const SizeRules& rules, Pixels& out,
                       std::vector<std::uint8_t>& row, int& orientation, bool& over, std::string& limit) {
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return JpegStop::Unreadable;
    if (auto size = check_size(info.image_width, info.image_height, rules); !size) {
        // The text goes into a string the caller owns, since this function can only answer a plain
        // value.
        limit = size.error().text;
        return JpegStop::TooLarge;
    }
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        // Only APP1 markers were asked for above, so the list holds no others and needs no test of
        // the kind.
        orientation = exif_orientation(std::string_view(reinterpret_cast<const char*>(marker->data), marker->data_length));
        if (orientation != 1) break;
    }
    // libjpeg can turn YCCK into CMYK but neither of them into RGB, so the last step is done row
    // by row in `cmyk_row_to_rgba`.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // The Adobe marker is the sign that the ink values are stored inverted.
    const bool inverted = cmyk && info.saw_Adobe_marker;
    // The extended colour space of libjpeg-turbo writes the fourth byte as opaque alpha, so such
    // rows need no further work.
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    // The decoder's own buffers (a progressive picture keeps every
    // coefficient) count against the same budget as the pixels.
    info.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(rules.max_pixels * 4, LONG_MAX));
    const std::size_t w = info.image_width, h = info.image_height;
    const bool turned = orientation >= 5;
    out.width = static_cast<std::uint32_t>(turned ? h : w);
    out.height = static_cast<std::uint32_t>(turned ? w : h);
    out.channels = 4;
    // Stays set only while buffers are allocated and the decoder starts, so the caller can tell a
    // failure there from one in the rows.
    over = true;
    out.data.resize(w * h * 4);
    row.resize(w * 4);
    jpeg_start_decompress(&info);
    over = false;
    if (info.output_components != 4) return JpegStop::Unreadable;
    // Upright rows that need no colour change are decoded straight into the result; the others
    // pass through `row`.
    const bool direct = orientation == 1 && !cmyk;
    while (info.output_scanline < info.output_height) {
        // Noted before the read, which advances the library's counter.
        const std::size_t y = info.output_scanline;
        JSAMPROW target = direct ? out.data.data() + y * w * 4 : row.data();
        jpeg_read_scanlines(&info, &target, 1);
        if (direct) continue;
        if (cmyk) cmyk_row_to_rgba(row.data(), w, inverted);
        // An upright CMYK picture comes through here as well, and its rows simply keep their
        // place.
        place_row(out, row.data(), y, w, h, orientation);
    }
    jpeg_finish_decompress(&info);
    return JpegStop::Done;
}

Result<Pixels> decode_jpeg_rgba(std::string_view bytes, const SizeRules& rules) {
    // The result, the spare row and the text are owned here, out of reach of the jumps inside
    // `run_jpeg_rgba`.
    Pixels out;
    std::vector<std::uint8_t> row;
    int orientation = 1;
    bool over = false;
    std::string limit;
    JpegStop stop = JpegStop::Unreadable;
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpeg_fail;
    failure.manager.emit_message = jpeg_quiet;
    jpeg_create_decompress(&info);
    if (setjmp(failure.jump) == 0) stop = run_jpeg_rgba(info, bytes, rules, out, row, orientation, over, limit);
    jpeg_destroy_decompress(&info);
    // A refusal by `check_size` brings its own words. The tests that follow go from the most
    // specific cause to the general one, so plain damage is the answer left over.
    if (stop == JpegStop::TooLarge) return fail(std::move(limit));
    // libjpeg's own ceiling on a side, met while it reads the header.
    if (stop != JpegStop::Done && failure.manager.msg_code == JERR_IMAGE_TOO_BIG) {
        return fail(std::string(rules.header_limit));
    }
    // A failure while the decoder set up its buffers is its memory budget.
    if (stop != JpegStop::Done && over) return fail(std::string(rules.pixel_limit));
    if (stop != JpegStop::Done) return fail(std::string(rules.unreadable));
    return out;
}

std::string_view webp_exif(const WebPDemuxer* demux, WebPChunkIterator& chunk) {
    // Asks for the first chunk of that name. Without one the view is empty, which later reads as
    // upright.
    if (!WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) return {};
    // The view borrows from the demuxed file, so it must be used before the iterator is released
    // and the demuxer deleted.
    return std::string_view(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size);
}

Result<Pixels> decode_webp_rgba(std::string_view bytes, const SizeRules& rules) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WebPData whole{data, bytes.size()};
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&whole), WebPDemuxDelete);
    if (!demux) return rgba_damaged();
    // Checks the canvas here; the frame's own size is checked again when it is decoded.
    TRY(check_size(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH), WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT),
                   rules));
    WebPIterator frame{};
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return rgba_damaged();
    // The last argument asks for four channels even when the frame is opaque.
    auto first = decode_webp_still(frame.fragment.bytes, frame.fragment.size, rules, true);
    WebPDemuxReleaseIterator(&frame);
    // Nothing to release yet on this path: the frame iterator is gone, and the chunk iterator is
    // only filled below.
    if (!first) return first;
    WebPChunkIterator chunk{};
    std::string_view exif = webp_exif(demux.get(), chunk);
    // Writers differ on whether the block keeps its "Exif\0\0" mark.
    const int orientation = exif.starts_with(std::string_view("Exif\0\0", 6)) ? exif_orientation(exif)
                                                                              : exif_orientation_of_tiff(exif);
    WebPDemuxReleaseChunkIterator(&chunk);
    return apply_orientation(std::move(*first), orientation);
}

}  // namespace

std::optional<PictureFormat> sniff_picture_format(std::string_view bytes) {
    // Cutting to 16 bytes is enough for the signatures below, and shorter input stays as it is.
    bytes = bytes.substr(0, 16);
    if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return PictureFormat::Png;
    if (bytes.starts_with("\xFF\xD8\xFF")) return PictureFormat::Jpeg;
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return PictureFormat::Gif;
    // RIFF also wraps other kinds of file, so the name after the four length bytes has to match
    // too.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return PictureFormat::Webp;
    if (bytes.starts_with("BM")) return PictureFormat::Bmp;
    return std::nullopt;
}

Result<Pixels> decode_rgba(std::string_view bytes, const RgbaLimits& limits) {
    const SizeRules rules = rgba_rules(limits);
    const auto format = sniff_picture_format(bytes);
    // Stands before the test for an unknown format, so with `png_only` unrecognised bytes are also
    // answered as not PNG.
    if (limits.png_only && format != PictureFormat::Png) return fail(std::string(rgba_error::kNotPng));
    if (!format) return fail(std::string(rgba_error::kUnknownFormat));
    switch (*format) {
        case PictureFormat::Png: return decode_png_rgba(bytes, rules);
        case PictureFormat::Jpeg: return decode_jpeg_rgba(bytes, rules);
        // `decode_gif` produces four channels under either set of rules, so it needs no separate
        // RGBA version.
        case PictureFormat::Gif: return decode_gif(bytes, rules);
        case PictureFormat::Webp: return decode_webp_rgba(bytes, rules);
        // BMP takes the caller's limits as they came, not the rules derived from them.
        case PictureFormat::Bmp: return decode_bmp(bytes, limits);
    }
    return fail(std::string(rgba_error::kUnknownFormat));
}

}  // namespace pw
