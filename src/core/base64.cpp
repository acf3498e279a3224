#include "core/base64.h"

#include <openssl/evp.h>

namespace pw {

std::string base64_encode(std::string_view bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

void append_base64(std::string& out, std::string_view bytes) {
    if (bytes.empty()) return;
    const std::size_t at = out.size();
    out.resize(at + 4 * ((bytes.size() + 2) / 3));
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(at + static_cast<std::size_t>(written));
}

}  // namespace pw
