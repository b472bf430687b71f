#include "platform/process/posix_launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <glib.h>

#include "bridge/args.hpp"

extern char** environ;

namespace linkhaven::platform {
namespace {

[[noreturn]] void fail(int error) {
    throw bridge::CommandFailure(std::string("Failed to open browser: ") + g_strerror(error));
}

class SpawnAttributes {
public:
    SpawnAttributes() {
        if (const int error = posix_spawnattr_init(&attributes_)) fail(error);
        // The calling worker may block signals or ignore SIGPIPE; the browser starts clean.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

class FileActions {
public:
    FileActions() {
        if (const int error = posix_spawn_file_actions_init(&actions_)) fail(error);
        // The host's sockets, database and pipes are not the browser's business: rather no browser
        // than one that holds them.
        if (const int error = posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) {
            posix_spawn_file_actions_destroy(&actions_);
            fail(error);
        }
    }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

}  // namespace

void PosixLauncher::launch(const std::string& program, const std::string& url) {
    SpawnAttributes attributes;
    FileActions actions;
    // posix_spawnp takes char* const[]; neither string is modified.
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        const bool withheld = std::any_of(withheld_.begin(), withheld_.end(), [&](const std::string& name) {
            return variable.size() > name.size() && variable.starts_with(name) && variable[name.size()] == '=';
        });
        if (!withheld) environment.push_back(*entry);
    }
    environment.push_back(nullptr);
    pid_t pid = 0;
    // glibc reports a failed exec (missing file, no permission, not a program) as the return value.
    if (const int error =
            posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv, environment.data())) {
        fail(error);
    }
    try {
        std::thread([pid] {
            while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // The browser is running, which is all the caller asked for; without a reaper it stays a
        // zombie once it exits, until the host ends.
    }
}

}  // namespace linkhaven::platform
