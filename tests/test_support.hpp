#pragma once

// Helpers shared by the unit tests.

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "bridge/call.hpp"

namespace linkhaven::testing {

/// A fresh folder under the system's temporary folder, removed with everything in it.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const char* prefix = "linkhaven-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

/// Runs every task at once on the calling thread, so a command's answer is there when dispatch returns.
class InlineExecutor : public bridge::Executor {
public:
    void run_on_main(std::function<void()> task) override { task(); }
    void run_on_worker(std::function<void()> task) override { task(); }
};

}  // namespace linkhaven::testing
