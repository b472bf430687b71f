#pragma once

#include <string_view>

namespace linkhaven::app {

// Fixed at build time: the program reads no configuration of its own.
inline constexpr std::string_view kProductName = "Linkhaven";
inline constexpr std::string_view kIdentifier = "com.linkhaven.app";
inline constexpr std::string_view kPreloadDatabase = "sqlite:linkhaven.db";

struct WindowConfig {
    std::string_view label;
    std::string_view url;  // application asset loaded into the web view
    std::string_view title;
    double width;
    double height;
    double min_width;
    double min_height;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .url = "index.html",
    .title = "Linkhaven",
    .width = 1200.0,
    .height = 800.0,
    .min_width = 800.0,
    .min_height = 600.0,
};

}  // namespace linkhaven::app
