#pragma once

#include "kit/platform/coded_error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// Raw DEFLATE (RFC 1951: no zlib or gzip wrapper) over zlib.
namespace rede::deflate {

enum class DeflateErrorCode : std::uint8_t { tooLarge, malformed };

class DeflateError : public CodedError<DeflateError, DeflateErrorCode> {
public:
    using enum DeflateErrorCode;
    using CodedError::CodedError;

    static constexpr std::string_view name(Code code) noexcept { return code == tooLarge ? "tooLarge" : "malformed"; }
};

// Output is produced in steps of this many bytes.
inline constexpr std::size_t stepSize = 4096;

// Both throw DeflateError: tooLarge as soon as the output would pass
// `outputLimit` (checked while the codec runs, so a bomb never allocates more),
// malformed for a stream the codec refuses, one that ends before its input does,
// or one that stops making progress (truncated).
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input, std::size_t outputLimit);
std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> input, std::size_t outputLimit);

} // namespace rede::deflate
