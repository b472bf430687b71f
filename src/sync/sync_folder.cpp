/*
 * Keeps the chosen folder and this computer's id in a settings file, and reads, writes, lists and
 * removes the files below that folder. The mutex guards the id and the choice; file operations
 * copy the paths they need under it and then work unlocked, so a slow share does not hold up other
 * callers there. Names from outside pass valid_name before they are joined to a path, and reading
 * and listing also check where links lead. choose() and stop() change the choice in memory and on
 * disk together, going back to the old one when saving fails.
 */
#include "sync/sync_folder.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

#include "app/file_commands.hpp"

namespace linkhaven::sync {

namespace fs = std::filesystem;

namespace {

// Part of the path on every computer sharing the folder: with another value here, files already
// there would no longer be found.
constexpr const char* kAreaName = "linkhaven";

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Sixteen random hex digits, 64 bits, make a clash between computers very unlikely, and the result
// passes valid_name, which it must as a folder name.
std::string new_device_id() {
    std::random_device random;
    std::uniform_int_distribution<int> digit(0, 15);
    std::string id;
    for (int i = 0; i < 16; ++i) id.push_back("0123456789abcdef"[digit(random)]);
    return id;
}

// Answers 0 when the time cannot be read, for example because the file has just vanished. The file
// clock may count from another epoch, so the time is converted to the system clock before it is
// cut to milliseconds.
std::int64_t modified_ms(const fs::path& file) {
    std::error_code ec;
    const auto time = fs::last_write_time(file, ec);
    if (ec) return 0;
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

// A device folder may be a link the file-sync tool or a user made; whatever it names must still lie
// inside the area, or its files are not read.
bool inside(const fs::path& base, const fs::path& path) {
    // A path that cannot be resolved counts as outside.
    std::error_code ec;
    const fs::path real_base = fs::weakly_canonical(base, ec);
    if (ec) return false;
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return false;
    // Compares whole path components after links are resolved: with base /s/linkhaven,
    // /s/linkhaven/a1 is inside, but /s/linkhaven-old/a1 differs at the second name and is not,
    // though the text begins alike.
    const auto [end, _] = std::mismatch(real_base.begin(), real_base.end(), real.begin(), real.end());
    return end == real_base.end();
}

std::optional<std::string> write_problem(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return "文件夹不存在: " + folder.string();
    if (!fs::is_directory(folder, ec)) return "不是文件夹: " + folder.string();
    // Making an entry in a folder needs both write and search permission. Asking the system also
    // catches a read-only mount, which permission bits alone would not show.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "无法写入文件夹 " + folder.string() + ": " + std::strerror(errno);
    return std::nullopt;
}

}  // namespace

bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    // Plain ASCII ranges keep the answer independent of the locale; any byte of a non-ASCII UTF-8
    // character fails.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

SyncFolder::SyncFolder(fs::path settings_file) : settings_file_(std::move(settings_file)) {
    std::error_code ec;
    if (fs::exists(settings_file_, ec)) {
        try {
            const auto settings = nlohmann::json::parse(app::read_text_file(settings_file_));
            // A missing id becomes empty and is replaced below. An id that is not a string throws,
            // which also leaves the folder unread and sync off.
            device_id_ = settings.value("device", "");
            if (settings.contains("folder") && settings["folder"].is_string()) {
                folder_ = fs::path(settings["folder"].get<std::string>());
            }
        } catch (const std::exception&) {
            // A damaged settings file means sync is off until a folder is chosen again; the device id
            // is then a new one, which the other computers simply see as another device.
        }
    }
    // Covers a first run, a damaged file and an edited id such as "../x", which would otherwise
    // become part of a path. No lock is needed, as no other thread can have the object yet.
    if (!valid_name(device_id_)) {
        device_id_ = new_device_id();
        try {
            save();
        } catch (const std::exception&) {
            // Kept for this run; the next save tries again.
        }
    }
}

// Takes no lock: callers hold the mutex, except the constructor. The id is written even with sync
// off, so turning it on again uses the same device folder.
void SyncFolder::save() const {
    nlohmann::json settings = {{"device", device_id_}};
    settings["folder"] = folder_ ? nlohmann::json(folder_->string()) : nlohmann::json(nullptr);
    std::error_code ec;
    fs::create_directories(settings_file_.parent_path(), ec);
    app::write_text_file(settings_file_, settings.dump(2) + "\n");
}

std::string SyncFolder::device_id() const {
    std::lock_guard lock(mutex_);
    return device_id_;
}

std::optional<fs::path> SyncFolder::folder() const {
    std::lock_guard lock(mutex_);
    return folder_;
}

// Says only where the area would be; it may not exist at the moment.
std::optional<fs::path> SyncFolder::area() const {
    std::lock_guard lock(mutex_);
    if (!folder_) return std::nullopt;
    return *folder_ / kAreaName;
}

// The caller must hold the mutex. Locking here would deadlock, since std::mutex is not recursive.
fs::path SyncFolder::own_folder() const {
    if (!folder_) fail("同步未开启");
    return *folder_ / kAreaName / device_id_;
}

std::optional<std::string> SyncFolder::problem() const {
    std::lock_guard lock(mutex_);
    if (!folder_) return std::nullopt;
    // Must come before the folders are made: otherwise a missing mount point would be created as
    // an ordinary folder on the local disk.
    if (auto problem = write_problem(*folder_)) return problem;
    std::error_code ec;
    const fs::path own = *folder_ / kAreaName / device_id_;
    // The device folder is made again when the user (or the file-sync tool) removed it.
    fs::create_directories(own, ec);
    if (ec) return "无法创建 " + own.string() + ": " + ec.message();
    // The device folder can be read-only even when the folder around it is writable.
    return write_problem(own);
}

void SyncFolder::choose(const fs::path& folder) {
    if (auto problem = write_problem(folder)) fail("无法用作同步文件夹: " + *problem);
    std::lock_guard lock(mutex_);
    const fs::path own = folder / kAreaName / device_id_;
    std::error_code ec;
    fs::create_directories(own, ec);
    if (ec) fail("无法创建 " + own.string() + ": " + ec.message());
    // save() writes what folder_ holds, so the new value is set first and put back on failure;
    // memory and later saves then keep the old choice.
    const auto previous = folder_;
    // Stored as an absolute path so that it means the same folder after a restart from another
    // working directory.
    folder_ = fs::absolute(folder);
    try {
        save();
    } catch (...) {
        folder_ = previous;
        throw;
    }
}

void SyncFolder::stop() {
    std::lock_guard lock(mutex_);
    const auto previous = folder_;
    folder_.reset();
    try {
        save();
    } catch (...) {
        folder_ = previous;
        throw;
    }
}

void SyncFolder::write_own(const std::string& name, const std::string& bytes) const {
    if (!valid_name(name)) fail("同步文件名无效: " + name);
    fs::path own;
    fs::path chosen;
    {
        // Both paths are copied under one lock, so they belong to the same choice even if another
        // thread changes it during the write.
        std::lock_guard lock(mutex_);
        own = own_folder();
        chosen = *folder_;
    }
    // Only the area inside the chosen folder is made again: a folder that is gone (a drive not
    // mounted, a share offline) must not be made anew, or the files would land on the wrong disk.
    if (auto problem = write_problem(chosen)) fail("同步文件夹不可用: " + *problem);
    std::error_code ec;
    fs::create_directories(own, ec);
    if (ec) fail("同步文件夹不可用: " + own.string() + ": " + ec.message());
    // The temporary name starts with a dot: readers skip it, and so do most file-sync tools.
    const fs::path partial = own / ("." + name + ".tmp");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) fail("无法写入同步文件 " + partial.string() + ": " + std::strerror(errno));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Pushes buffered bytes out while the result can still be checked; a full disk found only
        // when the stream is destroyed would go unnoticed. The block then closes the file before
        // the rename.
        out.flush();
        if (!out) {
            fs::remove(partial, ec);
            fail("无法写入同步文件 " + partial.string() + ": " + std::strerror(errno));
        }
    }
    // Both names lie in the same folder, so on POSIX this replaces an existing file of that name
    // in one step.
    fs::rename(partial, own / name, ec);
    if (ec) {
        // A second error code keeps the cleanup from overwriting the rename's error, which the
        // message below needs.
        std::error_code ignored;
        fs::remove(partial, ignored);
        fail("无法写入同步文件 " + (own / name).string() + ": " + ec.message());
    }
}

void SyncFolder::remove_own(const std::vector<std::string>& names) const {
    fs::path own;
    {
        std::lock_guard lock(mutex_);
        own = own_folder();
    }
    // Names are handled one at a time: when one fails, those before it stay removed and those
    // after it are not tried.
    for (const auto& name : names) {
        if (!valid_name(name)) fail("同步文件名无效: " + name);
        std::error_code ec;
        fs::remove(own / name, ec);
        if (ec) fail("无法删除同步文件 " + (own / name).string() + ": " + ec.message());
    }
}

std::vector<SyncFile> SyncFolder::list() const {
    fs::path area;
    std::string device;
    {
        std::lock_guard lock(mutex_);
        // Listing with sync off is an empty result, while reading, writing and removing throw.
        if (!folder_) return {};
        area = *folder_ / kAreaName;
        device = device_id_;
    }
    std::vector<SyncFile> files;
    std::error_code ec;
    for (fs::directory_iterator dirs(area, ec), end; !ec && dirs != end; dirs.increment(ec)) {
        const std::string device_name = dirs->path().filename().string();
        // Leaves out hidden folders, plain files in the area and links that lead out of it.
        if (!valid_name(device_name) || !dirs->is_directory(ec) || !inside(area, dirs->path())) continue;
        // A separate error code lets a device folder that cannot be read be skipped without ending
        // the walk over the others.
        std::error_code inner;
        for (fs::directory_iterator it(dirs->path(), inner), stop; !inner && it != stop; it.increment(inner)) {
            const std::string name = it->path().filename().string();
            if (!valid_name(name) || !it->is_regular_file(inner)) continue;
            files.push_back({device_name, name, it->file_size(inner), modified_ms(it->path()), device_name == device});
        }
    }
    // An area that does not exist yet just gives an empty list; an error on one that does exist is
    // reported.
    if (ec && fs::exists(area)) fail("无法读取同步文件夹 " + area.string() + ": " + ec.message());
    // Directory order is unspecified, so sorting gives a stable one: device "a" file "2" comes
    // before device "b" file "1".
    std::sort(files.begin(), files.end(), [](const SyncFile& a, const SyncFile& b) {
        return std::tie(a.device, a.name) < std::tie(b.device, b.name);
    });
    return files;
}

std::string SyncFolder::read(const std::string& device, const std::string& name, std::uintmax_t max_bytes) const {
    if (!valid_name(device) || !valid_name(name)) fail("同步文件名无效: " + device + "/" + name);
    fs::path area;
    {
        std::lock_guard lock(mutex_);
        if (!folder_) fail("同步未开启");
        area = *folder_ / kAreaName;
    }
    const fs::path file = area / device / name;
    // Checks the full path, so a link is caught whether it is the device folder or the file
    // itself.
    if (!inside(area, file)) fail("同步文件不在同步文件夹内: " + file.string());
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) fail("同步文件不存在: " + file.string());
    const auto size = fs::file_size(file, ec);
    if (ec) fail("无法读取同步文件 " + file.string() + ": " + ec.message());
    if (size > max_bytes) fail("同步文件过大: " + file.string());
    std::ifstream in(file, std::ios::binary);
    if (!in) fail("无法读取同步文件 " + file.string() + ": " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail("无法读取同步文件 " + file.string());
    // Checked again because the file may have grown since its size was asked for; the first check
    // avoids loading one already too large.
    if (bytes.size() > max_bytes) fail("同步文件过大: " + file.string());
    return bytes;
}

}  // namespace linkhaven::sync
