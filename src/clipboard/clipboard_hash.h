#pragma once
// Fingerprints of clipboard content: SipHash-1-3 under a zero key, fed with
// the content's parts in a fixed order. A fingerprint never leaves the run, so
// only equal content within one run needs to give equal values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

class SipHash13 {
public:
    void add(std::string_view bytes);
    void add_u64(std::uint64_t value);
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t block);

    std::uint64_t v0_ = 0x736f6d6570736575ULL, v1_ = 0x646f72616e646f6dULL, v2_ = 0x6c7967656e657261ULL,
                  v3_ = 0x7465646279746573ULL;
    std::uint64_t tail_ = 0;
    std::uint64_t length_ = 0;
};

// The count, then each path followed by the byte 0xFF.
std::uint64_t hash_clipboard_files(const std::vector<std::string>& paths);
// The text and 0xFF; 1 and the fragment and 0xFF when one was read, else 0.
std::uint64_t hash_clipboard_text(std::string_view text, const std::optional<std::string>& fragment);
// The bytes alone.
std::uint64_t hash_clipboard_bytes(std::string_view bytes);
// Width, height and the length of the RGBA data, then the data.
std::uint64_t hash_clipboard_picture(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

}  // namespace pw
