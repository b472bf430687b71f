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
#include <memory>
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
        reply.reject(e.what());
    }
}

// The page states how large a file it can take; without a limit any size is read.
std::uintmax_t max_bytes_of(const bridge::Call& call) {
    const auto limit = call.args.find("maxBytes");
    if (limit == call.args.end() || limit->is_null()) return std::numeric_limits<std::uintmax_t>::max();
    if (!limit->is_number_integer() || limit->get<std::int64_t>() < 0) {
        throw bridge::ArgumentError("invalid args `maxBytes` for command `" + call.command +
                                    "`: expected a whole number of bytes");
    }
    return limit->get<std::uintmax_t>();
}

}  // namespace

std::optional<fs::path> ScriptedFileDialogs::next() const {
    std::ifstream in(answers_);
    std::string line;
    if (!in || !std::getline(in, line) || line.empty()) return std::nullopt;
    return fs::path(line);
}

void ScriptedFileDialogs::choose_file_to_open(const std::string&, Answer answer) { answer(next()); }

void ScriptedFileDialogs::choose_file_to_save(const std::string&, const std::string&, Answer answer) { answer(next()); }

void ScriptedFileDialogs::choose_folder(const std::string&, Answer answer) { answer(next()); }

namespace {

std::string as_utf8(std::string bytes) {
    if (std::string_view(bytes).starts_with(kByteOrderMark)) bytes.erase(0, kByteOrderMark.size());
    if (g_utf8_validate_len(bytes.data(), bytes.size(), nullptr)) return bytes;
    const glib::g_str_ptr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    return std::string(valid.get());
}

}  // namespace

std::string read_text_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) fail("无法读取文件 " + file.string() + ": " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail("无法读取文件 " + file.string());
    return as_utf8(std::move(bytes));
}

BoundedText read_text_file(const fs::path& file, std::uintmax_t max_bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) fail("无法读取文件 " + file.string() + ": " + std::strerror(errno));
    std::error_code ec;
    const auto stated = fs::is_regular_file(file, ec) ? fs::file_size(file, ec) : std::uintmax_t{0};
    if (!ec && stated > max_bytes) return {stated, std::nullopt};
    // The size stated may be none (a device, a pipe) or grow while the file is read.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(std::min(stated, max_bytes)));
    std::array<char, 64 * 1024> block;
    // One byte past the limit is enough to know the file is larger.
    const auto wanted = [&] {
        const std::uintmax_t left = max_bytes - bytes.size();
        return static_cast<std::streamsize>(left < block.size() ? left + 1 : block.size());
    };
    while (bytes.size() <= max_bytes && in.read(block.data(), wanted()).gcount() > 0) {
        bytes.append(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) fail("无法读取文件 " + file.string());
    if (bytes.size() > max_bytes) return {std::max<std::uintmax_t>(stated, bytes.size()), std::nullopt};
    const auto size = bytes.size();
    return {size, as_utf8(std::move(bytes))};
}

void write_text_file(const fs::path& file, const std::string& text) {
    fs::path partial = file;
    partial += ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) fail("无法写入文件 " + file.string() + ": " + std::strerror(errno));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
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

void register_file_commands(bridge::Router& router, FileDialogs& dialogs, bridge::Executor& executor) {
    router.add_host_command(
        "open_bookmark_file", bridge::RunsOn::MainThread,
        [&dialogs, &executor](const bridge::Call& call, const bridge::Reply& reply) {
            const std::uintmax_t max_bytes = max_bytes_of(call);
            dialogs.choose_file_to_open(kOpenTitle, [&executor, reply, max_bytes](std::optional<fs::path> chosen) {
                if (!chosen) return reply.resolve(nullptr);
                on_worker(executor, reply, [reply, max_bytes, file = std::move(*chosen)] {
                    try {
                        auto read = read_text_file(file, max_bytes);
                        bridge::Json answer{{"name", file.filename().string()}, {"size", read.size}, {"text", nullptr}};
                        if (read.text) answer["text"] = std::move(*read.text);
                        reply.resolve(std::move(answer));
                    } catch (const std::exception& e) {
                        reply.reject(e.what());
                    }
                });
            });
        });

    router.add_host_command("save_bookmark_file", bridge::RunsOn::MainThread,
                            [&dialogs, &executor](const bridge::Call& call, const bridge::Reply& reply) {
                                const std::string suggested = bridge::require_string(call, "suggestedName");
                                auto text = std::make_shared<const std::string>(bridge::require_string(call, "text"));
                                dialogs.choose_file_to_save(
                                    kSaveTitle, suggested, [&executor, reply, text](std::optional<fs::path> chosen) {
                                        if (!chosen) return reply.resolve(nullptr);
                                        on_worker(executor, reply, [reply, text, file = std::move(*chosen)] {
                                            try {
                                                write_text_file(file, *text);
                                                reply.resolve(file.string());
                                            } catch (const std::exception& e) {
                                                reply.reject(e.what());
                                            }
                                        });
                                    });
                            });
}

}  // namespace linkhaven::app
