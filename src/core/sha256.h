#pragma once
// The one SHA-256 of the program and the service. OpenSSL's EVP interface is
// used because it picks the CPU's SHA instructions, several times faster than
// a portable implementation on the media sizes that get hashed.

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace pw {

inline constexpr std::size_t kSha256Bytes = 32;
using Sha256Digest = std::array<unsigned char, kSha256Bytes>;

// Streaming form, for input that arrives in pieces. After finish() the object
// starts over, ready for the next input.
class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept = default;
    Sha256& operator=(Sha256&&) noexcept = default;
    ~Sha256() = default;

    void update(std::string_view bytes);
    void update(std::span<const unsigned char> bytes);
    Sha256Digest finish();

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

Sha256Digest sha256(std::string_view bytes);

// Lower-case hexadecimal, 64 characters.
std::string sha256_hex(std::string_view bytes);
std::string to_hex(std::span<const unsigned char> bytes);

}  // namespace pw
