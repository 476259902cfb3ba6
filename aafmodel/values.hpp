// The values that every layer of the library shares, the compound-file container included:
// the library's one exception type and the 16-byte identifier. Knows nothing of AAF objects.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace aafmodel {

// What went wrong, so that a caller can tell "not an AAF file" from other failures.
enum class ErrorKind {
    io,       // the file could not be read, written or renamed
    format,   // not a compound file / not an AAF, or a container too damaged to tell
    damaged,  // a file marked as an AAF whose objects cannot be read as it is opened
    missing,  // a property, object or definition that was asked for is absent
    usage,    // the call does not fit the object (wrong class, wrong type, closed file)
};

// The library's one exception type. `what()` names the file or the object concerned.
class Error : public std::runtime_error {
  public:
    Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }

  private:
    ErrorKind kind_;
};

// A 16-byte identifier (class, property, type and definition ids), kept in stored byte order
// (GUID order: first three fields little endian).
struct Auid {
    std::array<std::uint8_t, 16> bytes{};
    // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case, as the fields read.
    std::string str() const;
    static std::optional<Auid> parse(std::string_view text);
    bool operator==(const Auid&) const = default;
    auto operator<=>(const Auid&) const = default;
};

}  // namespace aafmodel
