/*
 * Tests the libsecret-backed store, and the keychain built on it, against a real gnome-keyring
 * daemon on a private session bus. The bus is a global test environment shared by the whole
 * program, while each keychain test starts its own keyring with its own files. Daemons are awaited
 * by polling for the owner of the Secret Service's bus name. The store's connection is dropped
 * whenever the daemon behind it changes, so that the next call meets the new one. The last test
 * replaces the keyring with a service that never answers, to check cancelling.
 */
#include "kit/link/keychain_error.hpp"
#include "kit/link/keychain_store.hpp"
#include "mac/keychain/libsecret_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rede {
namespace {

namespace fs = std::filesystem;

constexpr const char* service = "ved.iver.uva.pairing.v1";
constexpr std::string_view keyringPassword = "throwaway login password";

// A child process that dies with us (PR_SET_PDEATHSIG) and is killed with its
// owner.
class Child {
public:
    Child() = default;
    // Not copyable, since two owners would signal and reap the same process.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // stdinFd/extraFd are dup'ed to 0 and 3 in the child when not -1.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdinFd, int extraFd) {
        // Both arrays only borrow the strings of argv and env, and execve needs each to end in a
        // null pointer. They are filled before the fork, so the child does not have to allocate
        // memory.
        std::vector<char*> args, vars;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
        vars.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The death signal covers only a parent that dies after prctl. If it died between the
            // fork and that call, the parent id has already changed, and the child leaves by
            // itself.
            if (getppid() != parent) _exit(127);
            const int null = open("/dev/null", O_RDWR);
            // dup2 makes a copy without the close-on-exec flag, so a pipe end opened with
            // O_CLOEXEC stays open for the new program under its new number.
            dup2(stdinFd >= 0 ? stdinFd : null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (extraFd >= 0) dup2(extraFd, 3);
            // Closes what the child inherited beyond the standard streams, sparing 3 only when it
            // was asked for. A stray copy of a pipe's write end would otherwise keep its reader
            // from ever seeing the end.
            for (int fd = extraFd >= 0 ? 4 : 3; fd < 1024; ++fd) close(fd);
            // execve does not search PATH, so argv[0] must be a full path, as which() returns.
            execve(args[0], args.data(), vars.data());
            // _exit skips the exit handlers and stream buffers copied from the test program.
            // start() has already returned true by then, so a failed exec shows up only as a child
            // that is no longer running.
            _exit(127);
        }
        return true;
    }

    // waitpid gives 0 while the child lives. The call that finds it ended also reaps it, and later
    // calls get an error, which reads as not running too.
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

    // Asks politely first and waits up to 100 times 20 ms, two seconds in all, before SIGKILL.
    // Clearing pid_ makes a second call do nothing, so the destructor may follow an explicit stop.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A child reaped in the loop gives an error here instead of 0, so only one still alive is
        // killed.
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// The first executable match in these folders wins. An empty result means not found, which callers
// report as not installed.
std::string which(const std::string& program) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/usr/local/bin"}) {
        const fs::path path = fs::path(dir) / program;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// A throwaway directory tree, removed with its owner.
class TempTree {
public:
    TempTree() {
        char pattern[] = "/tmp/rede-secrets-XXXXXX";
        if (mkdtemp(pattern)) root_ = pattern;
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    ~TempTree() {
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// Reads one byte at a time, so nothing after the newline is consumed. End of file or an error ends
// the line as well, and whatever had arrived is returned, possibly nothing.
std::string readLine(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

// One private session bus for the whole test program, which becomes the
// process's session bus: GLib keeps its shared connection to the first bus it
// met for the life of the process, so the bus must outlive every test.
class PrivateBus : public ::testing::Environment {
public:
    // A failure is only recorded here; each test looks at problem() and decides whether to skip or
    // fail.
    void SetUp() override { problem_ = start(); }

    void TearDown() override {
        // The store lets go of its connection first, then ours is closed, and only then does the
        // daemon end.
        LibsecretStore::disconnect();
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
            connection_ = nullptr;
        }
        daemon_.stop();
    }

    // Empty when the bus runs, else why not.
    const std::string& problem() const { return problem_; }
    const std::string& address() const { return address_; }

    bool nameHasOwner(const char* name) const {
        GError* error = nullptr;
        // The call takes over the floating argument tuple, while the reply is ours to release. No
        // answer within a second counts as no owner, which suits the callers, as they poll.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
        if (!reply) {
            if (error) g_error_free(error);
            return false;
        }
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned;
    }

private:
    std::string start() {
        const std::string daemon = which("dbus-daemon");
        if (daemon.empty()) return "dbus-daemon is not installed";
        if (tree_.root().empty()) return "mkdtemp failed";
        {
            // No service directories: nothing may be started behind our back.
            std::ofstream config(tree_.root() / "bus.conf");
            // The enclosing block closes the stream, so the configuration is on disk before the
            // daemon is started.
            config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                      "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   << "<busconfig><type>session</type><listen>unix:path=" << (tree_.root() / "bus").string()
                   << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                      "<allow own=\"*\"/></policy></busconfig>\n";
        }
        int addressPipe[2];
        if (pipe2(addressPipe, O_CLOEXEC) != 0) return "pipe failed";
        // The pipe's write end becomes descriptor 3 in the child, the number named in
        // --print-address=3.
        const bool started = daemon_.start(
            {daemon, "--config-file=" + (tree_.root() / "bus.conf").string(), "--nofork", "--print-address=3"},
            {"PATH=/usr/bin:/bin"}, -1, addressPipe[1]);
        // Our copy of the write end has to go before reading: with it open, a daemon that dies
        // without printing would leave readLine waiting for ever instead of returning an empty
        // address.
        close(addressPipe[1]);
        address_ = started ? readLine(addressPipe[0]) : "";
        close(addressPipe[0]);
        if (address_.empty()) return "dbus-daemon gave no address";

        // Set before the first g_bus_get_sync, as GLib looks up the session bus address when it
        // makes the shared connection.
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        // The environment asks for libsecret's own file store, which must never
        // be used; should it be, it writes into the throwaway tree.
        setenv("SECRET_BACKEND", "file", 1);
        setenv("SECRET_FILE_TEST_PASSWORD", "insecure", 1);
        setenv("XDG_DATA_HOME", (tree_.root() / "data").c_str(), 1);
        GError* error = nullptr;
        connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!connection_) {
            const std::string why = error ? error->message : "no connection";
            if (error) g_error_free(error);
            return "cannot connect to the private bus: " + why;
        }
        // Otherwise GLib ends the process when the bus goes away at the end.
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
        return {};
    }

    // Declared before the daemon, so it is destroyed after it and the folder outlives the process
    // using it.
    TempTree tree_;
    Child daemon_;
    std::string address_;
    // Not empty from the beginning, so the bus counts as unusable until SetUp has run.
    std::string problem_ = "not started";
    GDBusConnection* connection_ = nullptr;
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, and this pointer is only for looking at it.
PrivateBus* const privateBus = static_cast<PrivateBus*>(::testing::AddGlobalTestEnvironment(new PrivateBus));

// A gnome-keyring daemon on the private bus with its own throwaway home and an
// unlocked login keyring.
class PrivateKeyring {
public:
    ~PrivateKeyring() { stop(); }

    // Empty on success, else why it could not start.
    std::string start() {
        if (tree_.root().empty()) return "mkdtemp failed";
        const std::string keyring = which("gnome-keyring-daemon");
        if (keyring.empty()) return "gnome-keyring-daemon is not installed";
        const fs::path& root = tree_.root();
        for (const char* dir : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(root / dir);
        fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);

        // The password reaches the daemon through a pipe on its standard input, where --unlock
        // expects it.
        int passwordPipe[2];
        if (pipe2(passwordPipe, O_CLOEXEC) != 0) return "pipe failed";
        const bool started = daemon_.start(
            {keyring, "--foreground", "--components=secrets", "--unlock"},
            {"PATH=/usr/bin:/bin", "HOME=" + (root / "home").string(), "XDG_DATA_HOME=" + (root / "data").string(),
             "XDG_CONFIG_HOME=" + (root / "config").string(), "XDG_CACHE_HOME=" + (root / "cache").string(),
             "XDG_RUNTIME_DIR=" + (root / "runtime").string(), "DBUS_SESSION_BUS_ADDRESS=" + privateBus->address()},
            passwordPipe[0], -1);
        close(passwordPipe[0]);
        // The short text fits into the pipe's buffer, so the write does not wait for the daemon to
        // read. The negation only quiets the warning about an unused result.
        if (started) (void)!write(passwordPipe[1], keyringPassword.data(), keyringPassword.size());
        // Closing the write end gives the daemon the end of its input, which completes the
        // password, as no newline is sent.
        close(passwordPipe[1]);
        if (!started) return "cannot start gnome-keyring-daemon";

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            // Checked before the name, so a daemon that has exited is reported at once and not
            // after the 15 seconds.
            if (!daemon_.running()) return "gnome-keyring-daemon exited";
            if (privateBus->nameHasOwner("org.freedesktop.secrets")) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return "gnome-keyring-daemon did not claim org.freedesktop.secrets";
    }

    // Keeps the keyring files, so a restart finds the same items.
    void stop() {
        LibsecretStore::disconnect();
        daemon_.stop();
        // The bus may take a moment to notice that the daemon is gone. Without this wait, a
        // start() right afterwards could take the old owner of the name for the new daemon.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (privateBus->nameHasOwner("org.freedesktop.secrets") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    TempTree tree_;
    Child daemon_;
};

bool inCI() {
    const char* ci = std::getenv("CI");
    // Only the exact value "true" counts; an unset variable or "1" is treated as a local run,
    // where a missing service skips the tests.
    return ci && std::string_view(ci) == "true";
}

class SecretServiceTest : public ::testing::Test {
protected:
    // CI must not pass without having met a real Secret Service.
    void unavailable(const std::string& why) {
        if (inCI()) FAIL() << "no Secret Service could be started: " << why;
        GTEST_SKIP() << "no Secret Service could be started: " << why;
    }

    LibsecretStore secrets;
    crypto::SystemRandom random;
};

class LibsecretKeychainTest : public SecretServiceTest {
protected:
    void SetUp() override {
        std::string why = privateBus->problem();
        if (why.empty()) why = keyring.start();
        // This is the last step of SetUp, and GoogleTest does not run the test body after a fatal
        // failure or a skip here.
        if (!why.empty()) unavailable(why);
    }

    // One keyring for each test, so no test finds items another one left. As a member of the
    // derived class it is stopped before the store in the base class is destroyed.
    PrivateKeyring keyring;
};

TEST_F(LibsecretKeychainTest, KeychainKeepsItsIdentityAndPeers) {
    const KeychainStore keychain(service, secrets, random);
    EXPECT_TRUE(keychain.peers().empty());
    const crypto::Curve25519PrivateKey identity = keychain.identity();
    EXPECT_EQ(keychain.read("identity")->size(), 32u);
    // Asking for the peers above returned an empty list without writing one, unlike identity(),
    // which stores the key it makes.
    EXPECT_EQ(keychain.read("peers"), std::nullopt);

    // The apostrophe in the name and the half second in the date make the comparison below notice
    // a loss in quoting or rounding.
    const std::vector<TrustedPeer> peers = {
        {crypto::Bytes(32, 0xFB), "Ann's iPhone", Date{757382400.5}, std::nullopt},
    };
    keychain.savePeers(peers);

    // A fresh connection, as on the next start.
    LibsecretStore::disconnect();
    const KeychainStore later(service, secrets, random);
    EXPECT_EQ(later.identity().publicKey(), identity.publicKey());
    EXPECT_EQ(later.peers(), peers);
    later.savePeers({});
    // Saving no peers writes an empty JSON list and keeps the item, so it differs from never
    // having saved, where read() gives nothing.
    EXPECT_EQ(later.read("peers"), (crypto::Bytes{'[', ']'}));
}

TEST_F(LibsecretKeychainTest, OneItemPerServiceAndAccount) {
    const SecretQuery query{service, "peers"};
    // Zero bytes and bytes that are not valid UTF-8: a store that handled secrets as C strings
    // would return this one empty, as it begins with a zero.
    const crypto::Bytes binary = {0x00, 0xFF, 0x7F, 0x00, 0x80};
    secrets.write(query, crypto::Bytes{1, 2, 3});
    secrets.write(query, binary);
    EXPECT_EQ(secrets.read(query), binary);

    // Removing once leaves nothing, so the second write replaced the first item.
    secrets.remove(query);
    EXPECT_EQ(secrets.read(query), std::nullopt);
    // Removing what is not there is no error.
    EXPECT_NO_THROW(secrets.remove(query));

    secrets.write({service, "identity"}, crypto::Bytes(32, 7));
    // Service and account must both match in full; neither the right account under another service
    // nor a similar account name may find the item.
    EXPECT_EQ(secrets.read({"another.service", "identity"}), std::nullopt);
    EXPECT_EQ(secrets.read({service, "identities"}), std::nullopt);
    EXPECT_EQ(secrets.read({service, "identity"}), crypto::Bytes(32, 7));
}

TEST_F(LibsecretKeychainTest, ItemsOutliveTheDaemonAndNothingWorksWithoutIt) {
    // The first identity() creates the key, and its public half is kept to compare after the
    // restart.
    const crypto::Key32 key = KeychainStore(service, secrets, random).identity().publicKey();
    keyring.stop();

    // Were there any fallback store, these would succeed.
    const KeychainStore keychain(service, secrets, random);
    EXPECT_THROW(keychain.identity(), KeychainError);
    // An unreachable service has to throw here; an empty list would look the same as having no
    // peers.
    EXPECT_THROW(keychain.peers(), KeychainError);
    EXPECT_THROW(keychain.savePeers({}), KeychainError);
    EXPECT_THROW(keychain.remove("peers"), KeychainError);
    try {
        keychain.read("identity");
        ADD_FAILURE() << "read without a Secret Service";
    } catch (const KeychainError& error) {
        // The message must name the missing service, so whoever reads it can tell what to start.
        EXPECT_NE(error.describe().find("org.freedesktop.secrets"), std::string::npos) << error.describe();
    }

    LibsecretStore::disconnect();
    ASSERT_EQ(keyring.start(), "");
    // An equal key shows that the item was read back from the keyring's files, since a newly made
    // identity would differ.
    EXPECT_EQ(KeychainStore(service, secrets, random).identity().publicKey(), key);
}

// A Secret Service that takes every call and answers none, as one waiting on
// an unlock prompt nobody can see.
TEST_F(SecretServiceTest, CancelEndsACallThatWouldWaitForEver) {
    if (!privateBus->problem().empty()) unavailable(privateBus->problem());
    Child silent;
    ASSERT_TRUE(silent.start({REDE_FAKE_SESSION_SERVICE, "silent-secrets"},
                             {"PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=" + privateBus->address()}, -1, -1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The fake service is ready once it owns the same name a real keyring would claim.
    while (!privateBus->nameHasOwner("org.freedesktop.secrets") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(privateBus->nameHasOwner("org.freedesktop.secrets"));
    // Drops any connection left from an earlier daemon, so the call below goes to the silent
    // service.
    LibsecretStore::disconnect();

    // The call blocks, so it runs on its own thread while this one cancels it. The thread returns
    // the error's text, or "answered" if the call came back without an error.
    auto waiting = std::async(std::launch::async, [&] {
        try {
            KeychainStore(service, secrets, random).identity();
        } catch (const KeychainError& error) {
            return error.describe();
        }
        return std::string("answered");
    });
    // Still waiting after half a second shows that the call is really held up, so cancel() is
    // tested on a call under way.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    secrets.cancel();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the call did not give up";
    EXPECT_NE(waiting.get(), "answered");
    // Later calls give up at once, without asking the bus.
    EXPECT_THROW(secrets.write({service, "peers"}, crypto::Bytes{'[', ']'}), KeychainError);
    // Ending the fake service frees the bus name for the next daemon, and dropping the connection
    // lets later calls begin anew.
    silent.stop();
    LibsecretStore::disconnect();
}

} // namespace
} // namespace rede
