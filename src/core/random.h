#pragma once
// The one source of random bytes. Identifiers and temporary names take a
// RandomSource so tests can make them predictable; system_random() reads the
// kernel's generator.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pw {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual void fill(std::span<std::uint8_t> out) = 0;
};

// The kernel's cryptographic generator (getrandom); blocks only until the
// pool is first seeded, and aborts if the kernel cannot deliver, since no
// caller could go on safely with predictable bytes.
RandomSource& system_random();

// A random version-4 UUID in lower-case hyphenated form (36 characters).
std::string random_uuid_v4(RandomSource& random);

}  // namespace pw
