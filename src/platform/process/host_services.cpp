// The production wiring of the host's own commands lives beside the backends it picks, in the
// platform library: the core library cannot name them.
#include "app/host_commands.hpp"
#include "platform/process/posix_launcher.hpp"
#include "platform/registry/freedesktop_registry.hpp"

namespace linkhaven::app {

HostServices platform_host_services() {
    HostServices services;
    services.registry = [] { return std::make_unique<platform::FreedesktopRegistry>(); };
    services.launcher = std::make_shared<platform::PosixLauncher>();
    return services;
}

void register_host_commands(bridge::Router& router) { register_host_commands(router, platform_host_services()); }

}  // namespace linkhaven::app
