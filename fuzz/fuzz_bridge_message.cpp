// Bridge messages as the page posts them (each call as one JSON text, read straight into a call),
// then the argument reads every command makes.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/args.hpp"
#include "bridge/message.hpp"

using namespace linkhaven;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = bridge::parse_message(text, "main");
    auto* call = std::get_if<bridge::Call>(&parsed);
    if (!call) return 0;
    for (const char* key : {"url", "browserPath", "db", "query", "with"}) {
        try {
            (void)bridge::require_string(*call, key);
        } catch (const bridge::ArgumentError&) {
        }
        try {
            (void)bridge::optional_string(*call, key, "fallback");
        } catch (const bridge::ArgumentError&) {
        }
    }
    try {
        (void)bridge::require_array(*call, "values");
    } catch (const bridge::ArgumentError&) {
    }
    return 0;
}
