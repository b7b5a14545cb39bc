/*
 * Reports an empty list on each start if a callback is set, and throws on focus.
 */
#include "mac/sources/unavailable_log_source.hpp"

#include "mac/sources/adapter_error.hpp"

namespace rede {

void UnavailableLogSource::start() {
    if (onTasks_) onTasks_({});
}

void UnavailableLogSource::focus(std::string_view) { throw AdapterError(AdapterError::notImplemented); }

} // namespace rede
