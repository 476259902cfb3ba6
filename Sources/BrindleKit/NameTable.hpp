#pragma once
// A hash table keyed by names that stay alive for the whole call (media file and clip names),
// for the kit's per-call look-ups. Names come from the user's own AAF, so a plain FNV-1a hash is
// enough, and it costs far less than QHash's seeded hash on the short names of media files.

#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace brindlekit::detail {

struct NameHash {
    std::size_t operator()(QStringView name) const noexcept {
        std::uint64_t hash = 14695981039346656037ull;
        for (const QChar c : name) {
            hash ^= c.unicode();
            hash *= 1099511628211ull;
        }
        return static_cast<std::size_t>(hash);
    }
};

// The keys are views: the strings they show must outlive the table.
template <typename Value>
using NameTable = std::unordered_map<QStringView, Value, NameHash>;

}  // namespace brindlekit::detail
