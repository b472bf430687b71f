#pragma once

#include <filesystem>

namespace linkhaven::app {

/// Whether this machine has a GPU the web view can render with: a DRM render node (renderD*) in
/// `dri`, normally /dev/dri. Without one, GL runs in a software renderer, where the web view's
/// first composited frame costs a second or more.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace linkhaven::app
