// Messages to the phone, one JSON text per line, read and applied by the phone's
// task store in order. A rejected message leaves the store as it was; what
// reads, written again, reads back equal.
#include "fuzz/fuzz_support.hpp"
#include "kit/model/message_codec.hpp"
#include "kit/model/protocol_error.hpp"
#include "kit/model/task_store.hpp"

using namespace rede;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::SilentDiagnostics log;
    TaskStore store;
    std::string_view input = fuzz::text(data, size);
    const Date now{800'000'000};
    while (!input.empty()) {
        const std::size_t end = std::min(input.find('\n'), input.size());
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));

        Message message;
        try {
            message = MessageCodec::decodeMessage(line);
        } catch (const ProtocolError& error) {
            REDE_FUZZ_CHECK(error.code() == ProtocolError::malformed);
            continue;
        }
        const std::string written = MessageCodec::encode(message);
        REDE_FUZZ_CHECK(MessageCodec::decodeMessage(written) == message);

        const TaskStore before = store;
        try {
            (void)store.apply(message, now, log);
        } catch (const ProtocolError&) {
            REDE_FUZZ_CHECK(store == before);
        }
    }
    return 0;
}
