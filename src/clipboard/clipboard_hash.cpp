/*
 * Computes 64-bit SipHash-1-3 values over clipboard content. Input enters through `add`, which
 * gathers bytes into little-endian 8-byte blocks, so the way it is split across calls does not
 * change the result. The hash_clipboard_* functions each start a fresh hasher, feed it their parts
 * and return `finish`. Two values are comparable only when the same function made both, since each
 * lays out its parts differently.
 */
#include "clipboard/clipboard_hash.h"

#include <bit>
#include <cstring>

namespace pw {
namespace {

void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

}  // namespace

void SipHash13::compress(std::uint64_t block) {
    v3_ ^= block;
    round(v0_, v1_, v2_, v3_);
    v0_ ^= block;
}

void SipHash13::add(std::string_view bytes) {
    std::size_t at = 0;
    auto one = [&](char c) {
        // The shift follows the position in the whole input, not in this call: with length_ at 11
        // the byte goes to bit 24, as the fourth byte of the second block.
        tail_ |= std::uint64_t{static_cast<std::uint8_t>(c)} << (8 * (length_ % 8));
        ++length_;
        if (length_ % 8 == 0) {
            compress(tail_);
            tail_ = 0;
        }
    };
    while (at < bytes.size() && length_ % 8 != 0) one(bytes[at++]);
    // Whole blocks straight from the bytes: a picture's pixels pass here.
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t block = 0;
        std::memcpy(&block, bytes.data() + at, 8);
        // Keeps memcpy in step with `one`, which puts the first byte lowest.
        if constexpr (std::endian::native == std::endian::big) block = __builtin_bswap64(block);
        compress(block);
        length_ += 8;
    }
    while (at < bytes.size()) one(bytes[at++]);
}

void SipHash13::add_u64(std::uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    add(std::string_view(bytes, 8));
}

std::uint64_t SipHash13::finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // The tail holds at most 7 bytes, so the top byte is free for the length modulo 256: 11 bytes
    // leave 3 in the tail and 11 on top.
    const std::uint64_t last = tail_ | (length_ << 56);
    v3 ^= last;
    round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i) round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t hash_clipboard_files(const std::vector<std::string>& paths) {
    SipHash13 hash;
    hash.add_u64(paths.size());
    for (const std::string& path : paths) {
        hash.add(path);
        // Marks where a path ends; without it the paths "ab", "c" and "a", "bc" would feed the
        // same bytes.
        hash.add("\xFF");
    }
    return hash.finish();
}

std::uint64_t hash_clipboard_text(std::string_view text, const std::optional<std::string>& fragment) {
    SipHash13 hash;
    hash.add(text);
    hash.add("\xFF");
    // Keeps a missing fragment apart from an empty one.
    hash.add_u64(fragment ? 1 : 0);
    if (fragment) {
        hash.add(*fragment);
        hash.add("\xFF");
    }
    return hash.finish();
}

std::uint64_t hash_clipboard_bytes(std::string_view bytes) {
    SipHash13 hash;
    hash.add(bytes);
    return hash.finish();
}

std::uint64_t hash_clipboard_picture(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
    SipHash13 hash;
    hash.add_u64(width);
    hash.add_u64(height);
    hash.add_u64(rgba.size());
    hash.add(std::string_view(reinterpret_cast<const char*>(rgba.data()), rgba.size()));
    return hash.finish();
}

}  // namespace pw
