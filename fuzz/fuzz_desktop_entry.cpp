// Desktop entries as the browser registry reads them from the system's application folders, and
// their Exec lines on their own.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "browsers/browsers.hpp"
#include "platform/registry/freedesktop_registry.hpp"

using namespace linkhaven;

namespace {

// Pretends that every program is installed, so results do not depend on the machine: "foo" becomes
// "/usr/bin/foo" and the lookup never comes back empty.
std::optional<std::string> fake_path(const std::string& name) { return "/usr/bin/" + name; }

// Made once per process and then reused. mkdtemp replaces the X's in `pattern` in place, so
// `pattern` holds the real name afterwards; if it fails, /tmp itself is used.
const std::string& data_dir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/linkhaven-fuzz-desktop-XXXXXX";
        std::string made = ::mkdtemp(pattern) ? pattern : "/tmp";
        std::string applications = made + "/applications";
        ::mkdir(applications.c_str(), 0700);
        return made;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)platform::open_command_from_exec(text, fake_path);

    // One file is rewritten for each input. Mode "wb" truncates it, so nothing of a longer earlier
    // input remains, and it is closed, hence flushed, before the registry is built.
    const std::string file = data_dir() + "/applications/browser.desktop";
    if (std::FILE* out = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    const platform::FreedesktopRegistry registry({data_dir()}, fake_path);
    (void)browsers::detect_browsers(registry, [](const std::string&) { return true; });
    return 0;
}
