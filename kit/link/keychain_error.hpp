#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace rede {

// A failed call to the secret store, with the store's status code and its
// own words (never any secret).
class KeychainError : public std::exception {
public:
    explicit KeychainError(std::int32_t status, std::string detail = {})
        : status_(status), text_(makeText(status, detail)) {}

    std::int32_t status() const noexcept { return status_; }
    const char* what() const noexcept override { return text_.c_str(); }
    // The text shown after "钥匙串不可用：" or "移除失败：".
    const std::string& describe() const noexcept { return text_; }

private:
    static std::string makeText(std::int32_t status, const std::string& detail) {
        std::string text = detail.empty() ? std::string("secret store error") : detail;
        return text + " (" + std::to_string(status) + ")";
    }

    std::int32_t status_;
    std::string text_;
};

} // namespace rede
