#pragma once

#include <optional>
#include <string>

namespace rede {

// What the folder dialog shows and allows.
struct DirectoryPickerRequest {
    std::string title;
    std::string prompt; // the confirm button
    std::string message;
    bool canChooseDirectories = true;
    bool canChooseFiles = false;
    bool allowsMultipleSelection = false;
    bool canCreateDirectories = false;
    bool showsHiddenFiles = true;

    friend bool operator==(const DirectoryPickerRequest&, const DirectoryPickerRequest&) = default;
};

// A modal folder dialog: the chosen folder, or nothing when cancelled.
class DirectoryPicker {
public:
    virtual ~DirectoryPicker() = default;
    virtual std::optional<std::string> pick(const DirectoryPickerRequest& request) = 0;
};

} // namespace rede
