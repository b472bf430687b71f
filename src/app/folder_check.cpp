/*
 * Tests a folder by really writing to it: a probe file takes one block, is synced and removed, and
 * the first error becomes the answer.
 */
#include "app/folder_check.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace linkhaven::app {

std::optional<std::string> folder_write_problem(const std::filesystem::path& folder) {
    const auto problem = [&folder](const std::string& reason) { return folder.string() + ": " + reason; };
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return problem(ec.message());
    const auto probe = folder / ".linkhaven-write-check";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return problem(std::strerror(errno));
    const std::array<char, 4096> block{};
    int error = 0;
    const ssize_t written = ::write(fd, block.data(), block.size());
    // A short write sets no errno, so 1000 of 4096 bytes written is reported as ENOSPC.
    if (written != static_cast<ssize_t>(block.size())) error = written < 0 ? errno : ENOSPC;
    // Brings out errors the file system delayed past write, and keeps them before close and unlink
    // can change errno.
    if (!error && ::fsync(fd) != 0) error = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    if (error) return problem(std::strerror(error));
    return std::nullopt;
}

}  // namespace linkhaven::app
