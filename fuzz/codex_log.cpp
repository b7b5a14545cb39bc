// A codex session log, as the observer hands it to the parser.
#include "fuzz/session_log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rede::fuzz::parseSessionLog(rede::Agent::codex, rede::fuzz::text(data, size));
    return 0;
}
