#pragma once

#include "mac/sources/directory_picker.hpp"

#include <optional>
#include <string>
#include <utility>

namespace rede::test {

// Answers every choice with `folder`, as a user who always picks it would.
class FixedFolderPicker final : public DirectoryPicker {
public:
    FixedFolderPicker() = default;
    explicit FixedFolderPicker(std::string folder) : folder(std::move(folder)) {}

    std::string folder;
    std::optional<std::string> pick(const DirectoryPickerRequest&) override { return folder; }
};

} // namespace rede::test
