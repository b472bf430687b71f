/*
 * Lets the page import and export bookmark files chosen in a dialog. Import takes several calls:
 * opening asks for a file and answers with a number, reading returns one piece per call for that
 * number until a piece is marked done, and closing ends it early. These commands share one
 * mutex-guarded table of open files. Export is a single call that asks for a place and then writes
 * the text. Dialogs start on the main thread, while opening, reading and writing files happen on a
 * worker. Text read from a file is made valid UTF-8 before it is returned.
 */
#include "app/file_commands.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "bridge/args.hpp"
#include "glib/handles.hpp"

namespace linkhaven::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOpenTitle = "选择要导入的书签文件";
constexpr const char* kSaveTitle = "导出为书签文件";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The dialog answers from a GTK signal: nothing may escape into C frames, and the call must still
// get its one answer.
void on_worker(bridge::Executor& executor, const bridge::Reply& reply, std::function<void()> task) {
    try {
        executor.run_on_worker(std::move(task));
    } catch (const std::exception& e) {
        // Reached when the executor itself throws. Errors inside a task do not come here: the
        // tasks below catch their own and reject the reply themselves.
        reply.reject(e.what());
    }
}

// The page states how large a file it can take; without a limit any size is read.
std::uintmax_t max_bytes_of(const bridge::Call& call) {
    const auto limit = call.args.find("maxBytes");
    if (limit == call.args.end() || limit->is_null()) return std::numeric_limits<std::uintmax_t>::max();
    // Fractions such as 1.5 and negative numbers are refused. So are values of 2^63 and above,
    // which turn negative in the cast to a signed integer.
    if (!limit->is_number_integer() || limit->get<std::int64_t>() < 0) {
        throw bridge::ArgumentError("invalid args `maxBytes` for command `" + call.command +
                                    "`: expected a whole number of bytes");
    }
    return limit->get<std::uintmax_t>();
}

}  // namespace

// Opens the answers file afresh on each call and takes its first line, so an ordinary file gives
// the same path until it is rewritten. A missing file or an empty first line counts as a cancelled
// dialog.
std::optional<fs::path> ScriptedFileDialogs::next() const {
    std::ifstream in(answers_);
    std::string line;
    if (!in || !std::getline(in, line) || line.empty()) return std::nullopt;
    return fs::path(line);
}

// The answer is called before this returns, so a caller must have everything its callback uses
// ready beforehand.
void ScriptedFileDialogs::choose_file_to_open(const std::string&, Answer answer) { answer(next()); }

void ScriptedFileDialogs::choose_file_to_save(const std::string&, const std::string&, Answer answer) { answer(next()); }

void ScriptedFileDialogs::choose_folder(const std::string&, Answer answer) { answer(next()); }

namespace {

// GLib's length-based check also refuses NUL bytes, and the repair turns them into U+FFFD like
// other invalid bytes. That is why the repaired text can be read back up to its terminator without
// losing anything.
std::string valid_utf8(std::string bytes) {
    if (g_utf8_validate_len(bytes.data(), bytes.size(), nullptr)) return bytes;
    const glib::g_str_ptr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    return std::string(valid.get());
}

// Only a mark at the very start is dropped; the same three bytes further on stay in the text.
std::string as_utf8(std::string bytes) {
    if (std::string_view(bytes).starts_with(kByteOrderMark)) bytes.erase(0, kByteOrderMark.size());
    return valid_utf8(std::move(bytes));
}

}  // namespace

// Holds the whole file in memory, so no character can be split between two reads as it can in
// PieceReader.
std::string read_text_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) fail("无法读取文件 " + file.string() + ": " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail("无法读取文件 " + file.string());
    return as_utf8(std::move(bytes));
}

// Throws when the file cannot be opened, so a reader that exists has an open stream. The path is
// kept for error messages and for looking up the size later.
PieceReader::PieceReader(const fs::path& file, std::uintmax_t max_bytes)
    : file_(file), in_(file, std::ios::binary), max_bytes_(max_bytes) {
    if (!in_) fail("无法读取文件 " + file.string() + ": " + std::strerror(errno));
}

namespace {

// Where the text must stop so that no character is cut: before a lead byte whose sequence runs past
// the end. Stray continuation bytes are left for the repair, as in a whole read.
std::size_t whole_characters(std::string_view bytes) {
    const std::size_t size = bytes.size();
    // Four bytes back is enough, as no UTF-8 sequence is longer. With "ab" followed by E9 A1, A1
    // is skipped as a continuation byte; E9 announces 3 bytes but only 2 are there, so the text
    // stops after "ab", at 2.
    for (std::size_t back = 1; back <= std::min<std::size_t>(4, size); ++back) {
        const auto c = static_cast<unsigned char>(bytes[size - back]);
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

}  // namespace

// Returns the next stretch of text, cut at a character boundary. The bytes held back last time are
// put in front of the new ones, so the pieces joined together lose nothing. Once the end, or a
// file over the limit, has been reported, further calls return an empty piece marked done.
PieceReader::Piece PieceReader::next(std::size_t bytes) {
    if (done_) return {{}, true, std::nullopt};
    // Room for a byte-order mark and a whole character, whatever the caller asks for.
    bytes = std::max<std::size_t>(bytes, 8);
    std::string chunk = std::move(carry_);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    carry_.clear();
    const std::size_t kept = chunk.size();
    // One byte past the limit is enough to know the file is larger.
    const std::uintmax_t left = max_bytes_ - std::min(read_, max_bytes_);
    const auto wanted = static_cast<std::size_t>(std::min<std::uintmax_t>(bytes, left + 1));
    chunk.resize(kept + wanted);
    in_.read(chunk.data() + kept, static_cast<std::streamsize>(wanted));
    if (in_.bad()) fail("无法读取文件 " + file_.string());
    const auto got = static_cast<std::size_t>(in_.gcount());
    chunk.resize(kept + got);
    read_ += got;
    if (read_ > max_bytes_) {
        done_ = true;
        in_.close();
        std::error_code ec;
        // The page is told the file's real size where there is one. A device has none, so the
        // count read so far stands in for it; the larger of the two is used, which keeps the
        // reported size above the limit even if the file has shrunk meanwhile.
        const auto stated = fs::is_regular_file(file_, ec) ? fs::file_size(file_, ec) : std::uintmax_t{0};
        return {{}, true, std::max<std::uintmax_t>(ec ? 0 : stated, read_)};
    }
    // Only a short read shows the end. A file of exactly two full pieces therefore needs a third
    // call, which returns empty text marked done.
    done_ = got < wanted;
    if (!started_) {
        started_ = true;
        // Checked in the first piece only, so later pieces keep these bytes as text.
        if (std::string_view(chunk).starts_with(kByteOrderMark)) chunk.erase(0, kByteOrderMark.size());
    }
    if (done_) {
        in_.close();
    } else {
        const std::size_t cut = whole_characters(chunk);
        // At most three bytes are carried over: a four-byte character lacking its last byte. At
        // the end of the file nothing is carried, and an unfinished character goes to the repair
        // instead.
        carry_.assign(chunk, cut);
        chunk.resize(cut);
    }
    return {valid_utf8(std::move(chunk)), done_, std::nullopt};
}

// Writes to a neighbouring file and renames it over the target at the end, so an existing file
// keeps its old content until the new one is complete. Being in the same folder keeps the rename
// within one file system.
void write_text_file(const fs::path& file, const std::string& text) {
    fs::path partial = file;
    // Appends to the name without a separator: "a.html" becomes "a.html.part".
    partial += ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) fail("无法写入文件 " + file.string() + ": " + std::strerror(errno));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Buffered bytes may only fail to be written here, for instance on a full disk, so the
        // flush must come before the check and the rename.
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(partial, ec);
            fail("无法写入文件 " + file.string() + ": " + std::strerror(errno));
        }
    }
    std::error_code ec;
    fs::rename(partial, file, ec);
    if (ec) {
        fs::remove(partial, ec);
        fail("无法写入文件 " + file.string() + ": " + ec.message());
    }
}

namespace {

// A piece is small enough to cross the bridge and be parsed without the page holding the file.
constexpr std::size_t kPieceBytes = 1 << 20;

// The files opened for reading, by the number the page was given. Only the newest one stays open:
// there is one import at a time, and a page that reloaded mid-import never closes its file.
class OpenFiles {
public:
    // `reading` is held during disk reads, apart from the table's own mutex, so finding or closing
    // a file does not wait for a read. The read command calls close() while holding `reading`;
    // taking the two in the opposite order elsewhere could deadlock.
    struct Entry {
        std::mutex reading;
        PieceReader reader;
        Entry(const fs::path& file, std::uintmax_t max_bytes) : reader(file, max_bytes) {}
    };

    // Numbers start at 1 and are not reused, so a stale number from an earlier import finds
    // nothing instead of reading the newer file.
    std::int64_t open(std::shared_ptr<Entry> entry) {
        const std::lock_guard lock(mutex_);
        files_.clear();
        files_.emplace(++last_, std::move(entry));
        return last_;
    }
    // Returns shared ownership: a read already under way keeps its reader alive even if the table
    // drops the entry meanwhile.
    std::shared_ptr<Entry> find(std::int64_t id) {
        const std::lock_guard lock(mutex_);
        const auto found = files_.find(id);
        return found == files_.end() ? nullptr : found->second;
    }
    // Closing an unknown or already closed number does nothing.
    void close(std::int64_t id) {
        const std::lock_guard lock(mutex_);
        files_.erase(id);
    }

private:
    std::mutex mutex_;
    std::int64_t last_ = 0;
    std::map<std::int64_t, std::shared_ptr<Entry>> files_;
};

// Checks the type only; whether the number still stands for an open file is left to the table.
std::int64_t file_of(const bridge::Call& call) {
    const auto file = call.args.find("file");
    if (file == call.args.end() || !file->is_number_integer()) {
        throw bridge::ArgumentError("invalid args `file` for command `" + call.command +
                                    "`: expected the number open_bookmark_file answered");
    }
    return file->get<std::int64_t>();
}

}  // namespace

// The handlers and their tasks share ownership of the table, so it lives as long as any of them.
// The dialogs and the executor are captured by reference and must outlive every handler, pending
// dialog and queued task.
void register_file_commands(bridge::Router& router, FileDialogs& dialogs, bridge::Executor& executor) {
    auto files = std::make_shared<OpenFiles>();
    router.add_host_command(
        "open_bookmark_file", bridge::RunsOn::MainThread,
        [&dialogs, &executor, files](const bridge::Call& call, const bridge::Reply& reply) {
            // Read before the dialog is shown, so a bad limit is refused without asking the user
            // for a file.
            const std::uintmax_t max_bytes = max_bytes_of(call);
            dialogs.choose_file_to_open(kOpenTitle, [&executor, files, reply,
                                                     max_bytes](std::optional<fs::path> chosen) {
                // A cancelled dialog is a normal outcome, answered with null.
                if (!chosen) return reply.resolve(nullptr);
                on_worker(executor, reply, [files, reply, max_bytes, file = std::move(*chosen)] {
                    try {
                        // Opening comes first, so a file that cannot be read is rejected here and
                        // not at the first read.
                        auto entry = std::make_shared<OpenFiles::Entry>(file, max_bytes);
                        std::error_code ec;
                        const auto size = fs::is_regular_file(file, ec) ? fs::file_size(file, ec) : std::uintmax_t{0};
                        bridge::Json answer{
                            {"name", file.filename().string()}, {"size", ec ? 0 : size}, {"file", nullptr}};
                        // A file over the limit is never read; one that only grows past it while
                        // read (or a device) is stopped by its reader.
                        if (ec || size <= max_bytes) answer["file"] = files->open(std::move(entry));
                        reply.resolve(std::move(answer));
                    } catch (const std::exception& e) {
                        reply.reject(e.what());
                    }
                });
            });
        });

    router.add_host_command(
        "read_bookmark_file", bridge::RunsOn::Worker, [files](const bridge::Call& call, const bridge::Reply& reply) {
            const std::int64_t id = file_of(call);
            const auto entry = files->find(id);
            if (!entry) return reply.reject("书签文件已关闭，请重新选择文件");
            PieceReader::Piece piece;
            {
                // Two reads of the same file take turns, as next() changes the stream and the
                // carried bytes.
                const std::lock_guard lock(entry->reading);
                try {
                    piece = entry->reader.next(kPieceBytes);
                } catch (...) {
                    // After a failed read the position is uncertain, so the file is closed before
                    // the error is passed on; a retry is told to choose the file again.
                    files->close(id);
                    throw;
                }
            }
            // The local `entry` keeps the reader alive after this. A file found too large is also
            // marked done, so it is closed here too.
            if (piece.done) files->close(id);
            if (piece.too_large) {
                return reply.resolve(bridge::Json{{"text", nullptr}, {"done", true}, {"size", *piece.too_large}});
            }
            reply.resolve(bridge::Json{{"text", std::move(piece.text)}, {"done", piece.done}});
        });

    router.add_host_command("close_bookmark_file", bridge::RunsOn::MainThread,
                            [files](const bridge::Call& call, const bridge::Reply& reply) {
                                files->close(file_of(call));
                                reply.resolve(nullptr);
                            });

    router.add_host_command("save_bookmark_file", bridge::RunsOn::MainThread,
                            [&dialogs, &executor](const bridge::Call& call, const bridge::Reply& reply) {
                                const std::string suggested = bridge::require_string(call, "suggestedName");
                                // The text is shared, so copying the dialog callback and the
                                // worker task copies a pointer and not the whole export.
                                auto text = std::make_shared<const std::string>(bridge::require_string(call, "text"));
                                dialogs.choose_file_to_save(
                                    kSaveTitle, suggested, [&executor, reply, text](std::optional<fs::path> chosen) {
                                        if (!chosen) return reply.resolve(nullptr);
                                        on_worker(executor, reply, [reply, text, file = std::move(*chosen)] {
                                            try {
                                                write_text_file(file, *text);
                                                // The page gets the chosen path only once the rename
                                                // has succeeded; null means the dialog was
                                                // cancelled.
                                                reply.resolve(file.string());
                                            } catch (const std::exception& e) {
                                                reply.reject(e.what());
                                            }
                                        });
                                    });
                            });
}

}  // namespace linkhaven::app
