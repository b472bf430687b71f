/*
 * Stores each host's icon as one file and answers lookups from the file system, with no index in
 * memory. file_name guards the path for both find and keep, and image_type checks the bytes before
 * writing and again after reading. The file's modification time doubles as the fetch time, so it
 * decides both staleness and the order of removal. Writers hold write_mutex_ through the write and
 * the trim after it; find takes no lock and relies on files being replaced whole.
 */
#include "favicon/icon_cache.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <vector>

#include "favicon/favicon.hpp"
#include "glib/handles.hpp"

namespace linkhaven::favicon {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = ".icon";

std::chrono::system_clock::time_point to_system(fs::file_time_type time) {
    // File times use a clock with its own epoch, so they are converted before is_stale can
    // subtract them from a system time.
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(fs::file_time_type::clock::to_sys(time));
}

}  // namespace

IconCache::IconCache(fs::path folder) : IconCache(std::move(folder), Limits{}) {}

IconCache::IconCache(fs::path folder, Limits limits) : folder_(std::move(folder)), limits_(limits) {}

std::string IconCache::file_name(std::string_view host) {
    if (host.empty() || host.size() > 255) return {};
    // Only what host_of itself writes for an address with that host: no slash, no "..", no space.
    try {
        // The round trip must reproduce the input exactly: "Example.com" comes back in lower case
        // and "example.com:80" without its port, so both are refused.
        if (host_of("https://" + std::string(host) + "/") != host) return {};
    } catch (const std::exception&) {
        return {};
    }
    // Dots pass host_of's character check, so names such as ".." have to be stopped here.
    if (host.front() == '.') return {};
    return std::string(host) + std::string(kSuffix);
}

std::string IconCache::image_type(std::string_view bytes) {
    if (bytes.empty()) return {};
    gboolean uncertain = FALSE;
    // With no file name given, the guess rests on the bytes alone.
    glib::g_str_ptr type(
        g_content_type_guess(nullptr, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &uncertain));
    if (!type) return {};
    glib::g_str_ptr mime(g_content_type_get_mime_type(type.get()));
    const std::string text = mime ? mime.get() : type.get();
    return text.starts_with("image/") ? text : std::string{};
}

std::optional<KeptIcon> IconCache::find(std::string_view host) const {
    const std::string name = file_name(host);
    if (name.empty()) return std::nullopt;
    const fs::path path = folder_ / name;
    std::error_code error;
    // Read before the contents: if a writer replaces the file in between, the new icon gets the
    // older time and is at worst refreshed too soon.
    const auto modified = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    gchar* raw = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &raw, &length, nullptr)) return std::nullopt;
    glib::g_str_ptr contents(raw);
    const std::string_view text(raw, length);
    // Only the first newline separates the source from the image; later ones belong to the image
    // bytes.
    const auto line_end = text.find('\n');
    if (line_end == std::string_view::npos) return std::nullopt;
    KeptIcon icon;
    icon.source = std::string(text.substr(0, line_end));
    icon.bytes = std::string(text.substr(line_end + 1));
    icon.content_type = image_type(icon.bytes);
    if (icon.content_type.empty()) return std::nullopt;  // damaged: as if none were kept
    icon.fetched = to_system(modified);
    return icon;
}

bool IconCache::keep(std::string_view host, std::string_view source, std::string_view bytes) {
    const std::string name = file_name(host);
    if (name.empty() || bytes.size() > limits_.max_icon || image_type(bytes).empty()) return false;
    // A newline in the source would move the point where find splits, and the rest of the address
    // would be read as image data.
    if (source.find('\n') != std::string_view::npos) return false;
    std::string contents(source);
    contents += '\n';
    contents.append(bytes);
    const std::lock_guard lock(write_mutex_);
    std::error_code error;
    // The error is not examined because a folder that could not be created makes the write below
    // fail.
    fs::create_directories(folder_, error);
    const fs::path path = folder_ / name;
    // Written beside and renamed over: a reader sees the old icon or the new one, never half of one.
    if (!g_file_set_contents(path.c_str(), contents.data(), static_cast<gssize>(contents.size()), nullptr))
        return false;
    trim_to_size(path);
    return true;
}

bool IconCache::is_stale(const KeptIcon& icon, std::chrono::system_clock::time_point now) const {
    // An icon exactly max_age old is still fresh, and so is one whose file time lies in the
    // future, since the difference is negative.
    return now - icon.fetched > limits_.max_age;
}

// Deletes the oldest icons until the total fits. With a limit of 100 and sizes 50, 30 and 40 from
// oldest to newest, removing the 50 leaves 70 and the loop stops.
void IconCache::trim_to_size(const fs::path& keep) {
    struct Entry {
        fs::path path;
        fs::file_time_type modified;
        std::uintmax_t size;
    };
    std::vector<Entry> entries;
    std::uintmax_t total = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        // Files with another extension are neither counted nor deleted.
        if (it->path().extension() != kSuffix) continue;
        std::error_code entry_error;
        const auto size = it->file_size(entry_error);
        const auto modified = it->last_write_time(entry_error);
        if (entry_error) continue;
        entries.push_back({it->path(), modified, size});
        total += size;
    }
    if (total <= limits_.max_total) return;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
    for (const auto& entry : entries) {
        if (total <= limits_.max_total) break;
        // The icon just written is spared by path, not by age, since file times can tie or run
        // backwards.
        if (entry.path == keep) continue;
        std::error_code remove_error;
        // The total drops only for a file really removed; after a failure the loop moves on to the
        // next oldest.
        if (fs::remove(entry.path, remove_error)) total -= entry.size;
    }
}

}  // namespace linkhaven::favicon
