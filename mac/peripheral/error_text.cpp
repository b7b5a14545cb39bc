/*
 * Turns an exception, caught or captured, into display text; a null pointer or a non-standard
 * exception gives "unknown error".
 */
#include "mac/peripheral/error_text.hpp"

namespace rede {

std::string errorText(const std::exception& error) { return error.what(); }

std::string errorText(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return errorText(caught);
    } catch (...) {}
    return "unknown error";
}

} // namespace rede
