#pragma once
// Pixel size of a picture read from its header alone, never by decoding it.
// Each probe reads a bounded number of bytes through a ByteSource, so a
// lying or truncated file costs at most that much. A header that names a
// width or height of 0 counts as unreadable: no imported picture may carry
// a zero size, which every later save of the canvas would refuse.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace pw {

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const PictureSize&) const = default;
};

// Random-access reads; a short answer means end of data or a read failure,
// which the probes treat alike.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    explicit MemorySource(std::string_view bytes)
        : bytes_(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) {}
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    std::span<const std::uint8_t> bytes_;
};

std::optional<PictureSize> probe_png(ByteSource& source);
std::optional<PictureSize> probe_jpeg(ByteSource& source);
std::optional<PictureSize> probe_gif(ByteSource& source);
std::optional<PictureSize> probe_webp(ByteSource& source);
std::optional<PictureSize> probe_bmp(ByteSource& source);

// The probe of a stored extension ("png", "jpg", "gif", "webp", "bmp");
// none for any other (AVIF has no probe).
std::optional<PictureSize> probe_picture(std::string_view stored_extension, ByteSource& source);

// The size a readable header names, a zero width or height included (the
// remote import tells that apart from an unreadable header).
std::optional<PictureSize> read_picture_header(std::string_view stored_extension, ByteSource& source);

// Opens the file (not through a link) and probes it; none when it cannot be
// opened.
std::optional<PictureSize> probe_picture_file(std::string_view stored_extension, const std::filesystem::path& path);

}  // namespace pw
