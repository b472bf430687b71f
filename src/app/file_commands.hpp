#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "bridge/router.hpp"

namespace linkhaven::app {

/// The desktop's own file dialogs. Both calls are made on the main thread and answer exactly once,
/// on the main thread, with the chosen file or nothing when the user cancelled.
class FileDialogs {
public:
    using Answer = std::function<void(std::optional<std::filesystem::path>)>;
    virtual ~FileDialogs() = default;
    virtual void choose_file_to_open(const std::string& title, Answer answer) = 0;
    virtual void choose_file_to_save(const std::string& title, const std::string& suggested_name, Answer answer) = 0;
    virtual void choose_folder(const std::string& title, Answer answer) = 0;
};

/// Answers every dialog from the first line of a text file instead of showing one (an empty or
/// missing line is a cancel). Only the automation flavour uses it, to drive imports and exports in
/// end-to-end tests.
class ScriptedFileDialogs : public FileDialogs {
public:
    explicit ScriptedFileDialogs(std::filesystem::path answers) : answers_(std::move(answers)) {}
    void choose_file_to_open(const std::string& title, Answer answer) override;
    void choose_file_to_save(const std::string& title, const std::string& suggested_name, Answer answer) override;
    void choose_folder(const std::string& title, Answer answer) override;

private:
    std::optional<std::filesystem::path> next() const;
    std::filesystem::path answers_;
};

/// Reads a bookmark file as UTF-8 text: a byte-order mark is dropped and invalid sequences become
/// U+FFFD, so one bad byte never loses the rest of the file. Throws std::runtime_error.
std::string read_text_file(const std::filesystem::path& file);

/// A file's text, or only its size when it holds more than `max_bytes`: such a file is never read
/// whole (nor one that keeps growing, a device or a pipe: those stop after `max_bytes` + 1 bytes).
struct BoundedText {
    std::uintmax_t size = 0;
    std::optional<std::string> text;
};
BoundedText read_text_file(const std::filesystem::path& file, std::uintmax_t max_bytes);
/// Writes through a temporary file in the same folder and renames it into place, so an existing
/// file is either kept or wholly replaced. Throws std::runtime_error.
void write_text_file(const std::filesystem::path& file, const std::string& text);

/// "open_bookmark_file" {maxBytes?} → {name, size, text} or null when cancelled; text is null when
/// the file holds more than maxBytes;
/// "save_bookmark_file" {suggestedName, text} → the saved path or null when cancelled.
/// The page never names a path itself: only the user's choice in the dialog does.
void register_file_commands(bridge::Router& router, FileDialogs& dialogs, bridge::Executor& executor);

}  // namespace linkhaven::app
