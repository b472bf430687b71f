#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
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

/// Reads a bookmark file as UTF-8 text a piece at a time, so that a large file never lies in memory
/// whole: the same text as read_text_file, cut only between two characters. Reading past `max_bytes`
/// (a file that grows while it is read, a device) ends the text and reports the size reached.
class PieceReader {
public:
    /// Throws std::runtime_error when the file cannot be opened.
    PieceReader(const std::filesystem::path& file, std::uintmax_t max_bytes);

    struct Piece {
        std::string text;
        bool done = false;
        /// Set when the file proved larger than max_bytes; the text is then empty.
        std::optional<std::uintmax_t> too_large;
    };
    /// The next piece of about `bytes` bytes (a character cut at the end waits for the next piece).
    /// Throws std::runtime_error on a read failure.
    Piece next(std::size_t bytes);

private:
    std::filesystem::path file_;
    std::ifstream in_;
    std::uintmax_t max_bytes_;
    std::uintmax_t read_ = 0;
    std::string carry_;
    bool started_ = false;
    bool done_ = false;
};

/// Writes through a temporary file in the same folder and renames it into place, so an existing
/// file is either kept or wholly replaced. Throws std::runtime_error.
void write_text_file(const std::filesystem::path& file, const std::string& text);

/// "open_bookmark_file" {maxBytes?} → {name, size, file} or null when cancelled; file is null when
/// the file holds more than maxBytes, else the number that reads it;
/// "read_bookmark_file" {file} → {text, done}, the next piece, or {text: null, done: true, size} once
/// the file proves larger than maxBytes; the file is closed once done;
/// "close_bookmark_file" {file} → null, also for a file closed already.
/// Opening a file closes the one opened before, so a page that went away mid-import leaves nothing open.
/// "save_bookmark_file" {suggestedName, text} → the saved path or null when cancelled.
/// The page never names a path itself: only the user's choice in the dialog does.
void register_file_commands(bridge::Router& router, FileDialogs& dialogs, bridge::Executor& executor);

}  // namespace linkhaven::app
