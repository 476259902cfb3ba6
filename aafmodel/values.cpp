// The values every layer shares: the 16-byte identifier's text form.
#include "aafmodel/values.hpp"

#include <cctype>
#include <cstdio>

namespace aafmodel {

// Converts between the 16 stored bytes and the dashed text form. The first three fields are stored
// little endian, so both directions reverse them and leave the last eight bytes in order: text
// starting 00112233 is stored as 33 22 11 00.
std::string Auid::str() const {
    // The text takes 36 characters and a terminating null, 37 in all.
    char buf[40];
    const auto& x = bytes;
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  x[3], x[2], x[1], x[0], x[5], x[4], x[7], x[6], x[8], x[9], x[10], x[11], x[12], x[13],
                  x[14], x[15]);
    return buf;
}

std::optional<Auid> Auid::parse(std::string_view text) {
    std::string hex;
    for (char c : text)
        if (c != '-') hex.push_back(c);
    // 36 characters of which 32 are not dashes means exactly four dashes.
    if (hex.size() != 32 || text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> raw{};
    for (int i = 0; i < 16; ++i) {
        unsigned v = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = static_cast<char>(
                std::tolower(static_cast<unsigned char>(hex[static_cast<std::size_t>(2 * i + k)])));
            if (c >= '0' && c <= '9')
                v = v * 16 + static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v = v * 16 + static_cast<unsigned>(c - 'a' + 10);
            else
                return std::nullopt;
        }
        raw[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    }
    Auid a;
    // The permutation is its own inverse, so it matches the order in which str() prints: bytes[0]
    // comes from raw[3].
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i)
        a.bytes[static_cast<std::size_t>(i)] = raw[static_cast<std::size_t>(order[i])];
    return a;
}

}  // namespace aafmodel
