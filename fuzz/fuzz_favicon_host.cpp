// The favicon command's host part: whatever the address, H is empty of everything but the
// characters of a host name, since it is spliced into the source addresses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/args.hpp"
#include "favicon/favicon.hpp"

using namespace linkhaven;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string host;
    try {
        host = favicon::host_of(text);
    } catch (const bridge::CommandFailure&) {
        return 0;
    }
    if (host.empty()) __builtin_trap();
    for (const char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' ||
                             c == ':' || c == '[' || c == ']';
        if (!allowed) __builtin_trap();
    }
    return 0;
}
