#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace rede {

// An exception that carries one enumeration value and nothing else. `Derived`
// gives each value its text with `static constexpr std::string_view
// name(Code) noexcept`, which is both what() and describe().
template <typename Derived, typename CodeType>
class CodedError : public std::exception {
public:
    using Code = CodeType;

    explicit constexpr CodedError(Code code) noexcept : code_(code) {}

    constexpr Code code() const noexcept { return code_; }
    const char* what() const noexcept override { return Derived::name(code_).data(); }
    // The text shown after a status-line prefix such as "同步失败：".
    std::string describe() const { return std::string(Derived::name(code_)); }

    friend constexpr bool operator==(const Derived& a, const Derived& b) noexcept { return a.code_ == b.code_; }
    friend constexpr bool operator==(const Derived& a, Code b) noexcept { return a.code_ == b; }

private:
    Code code_;
};

} // namespace rede
