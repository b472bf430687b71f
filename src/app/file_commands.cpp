#include "app/file_commands.hpp"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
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

}  // namespace

std::optional<fs::path> ScriptedFileDialogs::next() const {
    std::ifstream in(answers_);
    std::string line;
    if (!in || !std::getline(in, line) || line.empty()) return std::nullopt;
    return fs::path(line);
}

void ScriptedFileDialogs::choose_file_to_open(const std::string&, Answer answer) { answer(next()); }

void ScriptedFileDialogs::choose_file_to_save(const std::string&, const std::string&, Answer answer) { answer(next()); }

std::string read_text_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) fail("无法读取文件 " + file.string() + ": " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail("无法读取文件 " + file.string());
    if (std::string_view(bytes).starts_with(kByteOrderMark)) bytes.erase(0, kByteOrderMark.size());
    if (g_utf8_validate_len(bytes.data(), bytes.size(), nullptr)) return bytes;
    const glib::g_str_ptr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    return std::string(valid.get());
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
        [&dialogs, &executor](const bridge::Call&, const bridge::Reply& reply) {
            dialogs.choose_file_to_open(kOpenTitle, [&executor, reply](std::optional<fs::path> chosen) {
                if (!chosen) return reply.resolve(nullptr);
                on_worker(executor, reply, [reply, file = std::move(*chosen)] {
                    try {
                        reply.resolve({{"name", file.filename().string()}, {"text", read_text_file(file)}});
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
