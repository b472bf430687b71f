#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace linkhaven::favicon {

/// One site's icon as kept on this computer.
struct KeptIcon {
    std::string bytes;
    std::string content_type;  // an image type, sniffed from the bytes
    std::string source;        // the address it was fetched from, for the refresh
    std::chrono::system_clock::time_point fetched;
};

/// Site icons kept as files, one per host ("<host>.icon": the source address on the first line,
/// then the image), so a card shows its icon at once, offline too, and the icon services hear of a
/// host only until its icon is kept. A cache, not user data: it lives in the cache folder, never
/// in the database, so exports and backups do not carry it and deleting it loses nothing. Its
/// total size is bounded; the oldest icons give way first. Safe from any thread.
class IconCache {
public:
    struct Limits {
        std::size_t max_total = 32 * 1024 * 1024;
        std::size_t max_icon = 256 * 1024;
        std::chrono::hours max_age{24 * 30};  // older icons are fetched again
    };

    explicit IconCache(std::filesystem::path folder);
    IconCache(std::filesystem::path folder, Limits limits);

    /// The kept icon of `host` (as host_of writes it), or nothing.
    std::optional<KeptIcon> find(std::string_view host) const;
    /// Keeps `bytes` as the icon of `host`, replacing the one kept. False (nothing kept) for a host
    /// that is not a host name, bytes that are not an image, or an icon over the size limit.
    bool keep(std::string_view host, std::string_view source, std::string_view bytes);
    bool is_stale(const KeptIcon& icon, std::chrono::system_clock::time_point now) const;

    const Limits& limits() const { return limits_; }
    const std::filesystem::path& folder() const { return folder_; }

    /// The image type of `bytes` ("image/png", …), or empty when they are no image.
    static std::string image_type(std::string_view bytes);
    /// The file name for `host`, or empty when `host` is not a plain host name as host_of writes it.
    static std::string file_name(std::string_view host);

private:
    void trim_to_size(const std::filesystem::path& keep);

    std::filesystem::path folder_;
    Limits limits_;
    std::mutex write_mutex_;
};

}  // namespace linkhaven::favicon
