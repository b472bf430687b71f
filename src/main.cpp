#include "platform/run.hpp"

#ifdef LINKHAVEN_AUTOMATION
#include <cstdio>
#include <cstdlib>
#include <string_view>
#endif

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef LINKHAVEN_AUTOMATION
    // The automation flavour accepts exactly one switch; the production binary reads nothing.
    linkhaven::platform::RunOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") {
            options.automation = true;
        } else {
            std::fprintf(stderr, "linkhaven-automation: unknown argument %s (only --automation is accepted)\n",
                         argv[i]);
            return 2;
        }
    }
    // End-to-end tests cannot reach into the desktop's file dialogs; they name the chosen file here.
    if (const char* answers = std::getenv("LINKHAVEN_AUTOMATION_FILE_CHOICE")) options.file_choice = answers;
    // Lets an end-to-end test put its own server in place of the icon services.
    if (const char* source = std::getenv("LINKHAVEN_TEST_FAVICON_SOURCE")) options.favicon_test_source = source;
    if (const char* endpoint = std::getenv("LINKHAVEN_TEST_FAVICON_ENDPOINT")) options.favicon_test_endpoint = endpoint;
    if (const char* server = std::getenv("LINKHAVEN_TEST_PAGE_SERVER")) options.page_test_server = server;
    linkhaven::platform::run(options);
#else
    linkhaven::platform::run();
#endif
    return 0;
}
