/*
 * Loads and saves window geometry as a JSON object with one entry per window label. Loading is
 * forgiving: file, text and entries are read in turn, and a failure leaves states out instead of
 * throwing. Saving is strict: the text is built first, written to a temporary file, synced and
 * renamed over the target, and a failure throws. Both directions must use the same keys, because
 * an entry that lacks any of them except zoom is dropped on loading.
 */
#include "app/window_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/zoom.hpp"

namespace linkhaven::app {

namespace {

using Json = nlohmann::ordered_json;

// X11 keeps window sizes in 16 bits; anything larger is a corrupt file, not a window.
constexpr long long kMaxWindowExtent = 32767;

// A whole number within [min, max], checked before any conversion: an out-of-range double cast to
// an integer is undefined, and a large unsigned value would wrap negative in GTK's int.
template <typename Int>
std::optional<Int> whole_number(const Json& entry, const char* key, long long min = std::numeric_limits<Int>::min(),
                                long long max = std::numeric_limits<Int>::max()) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number()) return std::nullopt;
    // The parser keeps 800.0 as a float, 800 as unsigned and -5 as signed, and each form needs its
    // own comparison. Here 800.0 is taken as 800, while 800.5 gives nothing.
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (!std::isfinite(d) || d != std::trunc(d) || d < static_cast<double>(min) || d > static_cast<double>(max))
            return std::nullopt;
        return static_cast<Int>(d);
    }
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        // A negative max is ruled out first, as its cast to unsigned would become a huge limit
        // that lets everything through.
        if (max < 0 || u > static_cast<std::uint64_t>(max)) return std::nullopt;
        return static_cast<Int>(u);
    }
    // From parsed text only negative integers get this far.
    const auto v = it->get<long long>();
    if (v < min || v > max) return std::nullopt;
    return static_cast<Int>(v);
}

std::optional<bool> flag(const Json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<WindowState> parse_entry(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto width = whole_number<std::uint32_t>(entry, "width", 1, kMaxWindowExtent);
    const auto height = whole_number<std::uint32_t>(entry, "height", 1, kMaxWindowExtent);
    const auto x = whole_number<std::int32_t>(entry, "x");
    const auto y = whole_number<std::int32_t>(entry, "y");
    const auto prev_x = whole_number<std::int32_t>(entry, "prev_x");
    const auto prev_y = whole_number<std::int32_t>(entry, "prev_y");
    const auto maximized = flag(entry, "maximized");
    const auto visible = flag(entry, "visible");
    const auto decorations = flag(entry, "decorations");
    const auto fullscreen = flag(entry, "fullscreen");
    if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorations || !fullscreen)
        return std::nullopt;
    // A zero size would restore an invisible window.
    if (*width == 0 || *height == 0) return std::nullopt;
    // The values are matched by position, so their order must follow the fields of WindowState;
    // swapping x with prev_x would still compile. The zoom is not listed and starts at its default
    // of 1.0.
    WindowState state{*width, *height, *x, *y, *prev_x, *prev_y, *maximized, *visible, *decorations, *fullscreen};
    // Files written before the zoom was kept have none; a bad one costs only the zoom, not the window.
    if (auto zoom = entry.find("zoom"); zoom != entry.end() && zoom->is_number())
        state.zoom = usable_zoom(zoom->get<double>());
    return state;
}

// Reads errno on entry, so a caller that cleans up after the failed call has to restore the value
// first.
[[noreturn]] void fail_errno(const std::string& what, const std::filesystem::path& path) {
    throw std::runtime_error("cannot " + what + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

std::filesystem::path window_state_file(const std::filesystem::path& config_dir) {
    return config_dir / kWindowStateFileName;
}

WindowStates parse_window_states(std::string_view text) noexcept {
    WindowStates states;
    // The function is noexcept, so an exception leaving it would end the program; malformed JSON
    // becomes an empty map instead.
    try {
        const Json root = Json::parse(text);
        if (!root.is_object()) return {};
        for (const auto& [label, entry] : root.items())
            if (auto state = parse_entry(entry)) states.emplace(label, *state);
    } catch (...) {
        return {};
    }
    return states;
}

std::string serialize_window_states(const WindowStates& states) {
    Json root = Json::object();
    for (const auto& [label, s] : states) {
        root[label] = Json{{"width", s.width},
                           {"height", s.height},
                           {"x", s.x},
                           {"y", s.y},
                           {"prev_x", s.prev_x},
                           {"prev_y", s.prev_y},
                           {"maximized", s.maximized},
                           {"visible", s.visible},
                           {"decorations", s.decorations},
                           {"fullscreen", s.fullscreen},
                           {"zoom", s.zoom}};
    }
    // Indents by two spaces and keeps non-ASCII text readable. Invalid UTF-8 in a label is
    // replaced, where the default handler would throw and nothing would be saved.
    return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

WindowStates read_window_states(const std::filesystem::path& file) noexcept {
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) return {};
        std::ostringstream text;
        text << in.rdbuf();
        // An empty file is no read error: its empty text goes on to the parser, fails there and
        // gives an empty map.
        if (in.bad()) return {};
        return parse_window_states(text.str());
    } catch (...) {
        return {};
    }
}

void write_window_states(const std::filesystem::path& file, const WindowStates& states) {
    const std::string text = serialize_window_states(states);
    const auto folder = file.parent_path();
    // A bare file name has no parent path and lies in the current folder, so there is nothing to
    // create.
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) throw std::runtime_error("cannot create " + folder.string() + ": " + ec.message());
    }

    std::string temp = file.string() + ".XXXXXX";
    // mkstemp fills in the six X's in place, so from here on temp holds the real name that the
    // rename and the clean-up use.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) fail_errno("create a temporary file beside", file);
    bool ok = true;
    std::size_t written = 0;
    // A write may take only part of the text: after 300 of 500 bytes the next call starts at 300
    // and offers 200. An interrupted call is simply repeated.
    while (ok && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            written += static_cast<std::size_t>(n);
    }
    // Syncing before the rename keeps the new name from pointing at data that has not reached the
    // disk.
    ok = ok && ::fsync(fd) == 0;
    // Taken before close, which may overwrite the errno of a failed write or fsync.
    const int saved = errno;
    // close stands first so that it runs even when ok is already false; the other order would leak
    // the descriptor.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        errno = saved;
        fail_errno("write", file);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        // unlink may change errno, and the message should name the reason the rename failed.
        const int err = errno;
        ::unlink(temp.c_str());
        errno = err;
        fail_errno("replace", file);
    }
}

}  // namespace linkhaven::app
