#pragma once
// Bytes that must not outlive their use in readable memory: credentials,
// passwords, verifiers. The whole allocation is overwritten with zeros before
// it is released, including capacity past the used length. Copying is not
// offered, so a secret has one owner and one place to wipe.

#include <cstddef>
#include <string_view>
#include <vector>

namespace pw {

class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view bytes);
    Secret(Secret&& other) noexcept = default;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret();

    std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    // Zeros and empties the secret now, ahead of its destruction.
    void wipe();

private:
    std::vector<char> bytes_;
};

// Overwrites a text's whole buffer with zeros and leaves it empty; for secrets
// that arrive as std::string from a library before they can become a Secret.
void zero_secret_text(std::string& text);

}  // namespace pw
