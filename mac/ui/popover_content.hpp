#pragma once

#include "kit/model/rede_task.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rede {

// The one body the popover shows under its header.
enum class PopoverBody { comparison, qr, settings, board };

// The popover's choices that depend only on the controller's values and the
// popover's own view states.
namespace PopoverContent {
// A waiting comparison wins over an open invitation, both over the settings.
PopoverBody body(const std::optional<std::string>& comparisonCode, const std::optional<std::string>& invitation,
                 bool settingsShown);
// The board's rows: the visible tasks in board order, then the cancelled
// ones when expanded. Cursor tasks never.
std::vector<RedeTask> visibleTasks(std::span<const RedeTask> tasks, bool cancelledExpanded);
std::int64_t cancelledCount(std::span<const RedeTask> tasks);

std::string headerState(bool sessionActive);
std::string cancelledToggle(std::int64_t count);
std::string commandDetailsRow(bool hideCommandDetails);
} // namespace PopoverContent

} // namespace rede
