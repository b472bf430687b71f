#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linkhaven::sync {

/// One file another computer (or this one) left in the shared folder.
struct SyncFile {
    std::string device;
    std::string name;
    std::uintmax_t size = 0;
    std::int64_t modified_ms = 0;
    bool own = false;
};

/// Names the page may use for a device folder or a file: letters, digits, "-", "_" and "." with no
/// leading dot (temporary files start with one) and at most 128 characters. No separator and no
/// ".." can pass, so a joined path never leaves the folder it is joined to.
bool valid_name(std::string_view name);

/// The folder the user already replicates between computers, as this program uses it: its files live
/// in <folder>/linkhaven/<device id>/, this computer writes only into its own device folder and reads
/// the others'. The choice and this computer's device id are kept in a small settings file. Safe from
/// any thread.
class SyncFolder {
public:
    explicit SyncFolder(std::filesystem::path settings_file);

    std::string device_id() const;
    std::optional<std::filesystem::path> folder() const;
    /// <folder>/linkhaven, or nothing when sync is off.
    std::optional<std::filesystem::path> area() const;
    /// Why the chosen folder cannot be used now (missing, not writable); nothing when it can, or when
    /// sync is off.
    std::optional<std::string> problem() const;

    /// Starts syncing through `folder`, making this computer's device folder there. Throws
    /// std::runtime_error (in Chinese) when the folder cannot be used; the previous choice stays then.
    void choose(const std::filesystem::path& folder);
    /// Ends syncing; the folder and everything in it stay as they are.
    void stop();

    /// Writes a file of this computer's through a temporary name and renames it into place, so a
    /// reader (or the file-sync tool) never sees it half-written.
    void write_own(const std::string& name, const std::string& bytes) const;
    /// Removes files of this computer's (after they were compacted into a snapshot); missing ones are
    /// no error.
    void remove_own(const std::vector<std::string>& names) const;
    /// Every device's files; temporary files and anything with a name this program never writes are
    /// left out.
    std::vector<SyncFile> list() const;
    /// A file's bytes; throws when the name is not one of ours, the path leaves the folder (a link),
    /// or the file is larger than `max_bytes`.
    std::string read(const std::string& device, const std::string& name, std::uintmax_t max_bytes) const;

private:
    void save() const;
    std::filesystem::path own_folder() const;

    mutable std::mutex mutex_;
    std::filesystem::path settings_file_;
    std::string device_id_;
    std::optional<std::filesystem::path> folder_;
};

}  // namespace linkhaven::sync
