#pragma once

#include <cerrno>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace rede {

// A value or the error that prevented it; the platform layer's failures are
// values, never exceptions on the hot path.
template <class T>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<T, std::error_code>, "an error_code alone says everything");

public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(std::error_code error) : state_(std::in_place_index<1>, error) {}

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    // By value, so that `for (auto& x : *list())` does not outlive its result.
    T value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T operator*() && { return std::move(*this).value(); }

    // Empty when the result holds a value.
    std::error_code error() const noexcept { return ok() ? std::error_code{} : std::get<1>(state_); }

private:
    std::variant<T, std::error_code> state_;
};

inline std::error_code errnoError(int code) noexcept { return {code, std::generic_category()}; }
inline std::error_code lastErrno() noexcept { return errnoError(errno); }
// The errors a user can mend by granting access; anything else, ENOENT too, is not one.
inline bool isPermissionDenied(int errnoValue) noexcept { return errnoValue == EACCES || errnoValue == EPERM; }

} // namespace rede
