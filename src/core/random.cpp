/*
 * Fills buffers from the kernel through one shared stateless source, and formats sixteen bytes
 * from any given source as a UUID.
 */
#include "core/random.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace pw {
namespace {

class KernelRandom final : public RandomSource {
public:
    void fill(std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            // getrandom may return fewer bytes than asked, so the loop continues from done; a
            // signal interruption is retried and any other error aborts.
            const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                std::abort();
            }
            done += static_cast<std::size_t>(got);
        }
    }
};

}  // namespace

RandomSource& system_random() {
    static KernelRandom random;
    return random;
}

std::string random_uuid_v4(RandomSource& random) {
    std::array<std::uint8_t, 16> bytes{};
    random.fill(bytes);
    // Fixes the version and variant bits and keeps the rest random: 0xFF becomes 0x4F here and
    // 0xBF in byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes group the 32 digits as 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace pw
