#pragma once

#include "kit/logs/text_set.hpp"
#include "kit/model/rede_task.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rede {

// Everything a session log parser keeps between lines; exactly what its
// checkpoint holds.
struct SessionLogState {
    using TextSet = rede::TextSet;

    Agent agent = Agent::codex;
    std::vector<RedeTask> tasks;
    std::int64_t malformedLines = 0;
    std::string sessionID;
    std::string cwd;
    std::optional<std::string> branch;
    bool ignored = false;
    std::optional<std::int64_t> current;
    bool titled = false;
    std::optional<std::string> turnID;
    TextSet seenTurns;
    TextSet seenMessages;
    TextSet blockingTools;
    TextSet pendingTools;
    bool usesTurnEvents = false;
    std::optional<std::int64_t> cursorPromptCount;
    std::optional<std::vector<std::int64_t>> cursorOrdinals;
    // Claude Code: when the open task's last answer was a text reply with no
    // tool call after it, the reply's date; the turn ended there if the next
    // thing the log shows is a new prompt.
    std::optional<Date> replyAt;

    friend bool operator==(const SessionLogState&, const SessionLogState&) = default;
};

} // namespace rede
