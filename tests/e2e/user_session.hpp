#pragma once

#include "e2e/group_process.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace rede::test {

// What a desktop user has around a program: a home folder of their own, a
// session bus on which the accessibility bus starts on demand, an X server
// and, when asked, an unlocked keyring serving the Secret Service. All of it
// lives in a temporary folder removed with the session.
class UserSession {
public:
    static constexpr const char* keyringPassword = "throwaway login password";

    UserSession();
    ~UserSession();
    UserSession(const UserSession&) = delete;
    UserSession& operator=(const UserSession&) = delete;

    enum class Keyring { unlocked, locked, absent };

    // Empty when it runs, else why not.
    std::string start(Keyring keyring = Keyring::unlocked);
    // Starts the keyring daemon; a locked one was never given its password.
    // Empty on success.
    std::string startKeyring(Keyring keyring = Keyring::unlocked);
    void stopKeyring() { keyring_.stop(); }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path dataHome() const { return home() / ".local/share"; }
    std::filesystem::path configHome() const { return home() / ".config"; }
    const std::string& display() const { return display_; }
    const std::string& sessionBus() const { return sessionBus_; }

    // The user's environment for a program, DBUS_SYSTEM_BUS_ADDRESS included
    // when this process has one.
    std::vector<std::string> environment() const;
    // Runs a helper program to its end in this session: its exit status, and
    // its output in `output` when given.
    int run(const std::vector<std::string>& argv, std::string* output = nullptr) const;

private:
    bool nameHasOwner(const std::string& name) const;

    std::filesystem::path root_;
    std::string display_;
    std::string sessionBus_;
    GroupProcess x_;
    GroupProcess bus_;
    GroupProcess keyring_;
};

} // namespace rede::test
