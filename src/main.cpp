#include "platform/run.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef LINKHAVEN_AUTOMATION
#include <cstdio>
#include <cstdlib>
#include <string_view>
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Reading a long list passes answers of a megabyte and more through the host. Once the first
    // such buffer is freed, glibc raises its mmap threshold to its size, so the later ones come out
    // of the heaps and stay with the process when freed (some 10 MB after 100,000 bookmarks). A
    // fixed threshold maps each large buffer on its own and hands it back whole.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
#endif
    linkhaven::platform::RunOptions options;
#ifdef LINKHAVEN_AUTOMATION
    // The automation flavour accepts one switch, then what the program accepts: an address to keep.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--automation") {
            options.automation = true;
        } else if (argument.starts_with("-")) {
            std::fprintf(stderr, "linkhaven-automation: unknown argument %s (only --automation is accepted)\n",
                         argv[i]);
            return 2;
        } else {
            options.arguments.emplace_back(argument);
        }
    }
    // One instance per test, reached again by a second start, when a test names its id.
    if (const char* id = std::getenv("LINKHAVEN_TEST_APP_ID")) options.application_id = id;
    // End-to-end tests cannot reach into the desktop's file dialogs; they name the chosen file here.
    if (const char* answers = std::getenv("LINKHAVEN_AUTOMATION_FILE_CHOICE")) options.file_choice = answers;
    // Lets an end-to-end test put its own server in place of the icon services.
    if (const char* source = std::getenv("LINKHAVEN_TEST_FAVICON_SOURCE")) options.favicon_test_source = source;
    if (const char* endpoint = std::getenv("LINKHAVEN_TEST_FAVICON_ENDPOINT")) options.favicon_test_endpoint = endpoint;
    if (const char* server = std::getenv("LINKHAVEN_TEST_PAGE_SERVER")) options.page_test_server = server;
    // Lets an end-to-end test stand for a machine whose bubblewrap cannot make the web sandbox.
    if (const char* bwrap = std::getenv("LINKHAVEN_TEST_SANDBOX_BWRAP")) options.sandbox_check_bubblewrap = bwrap;
    linkhaven::platform::run(options);
#else
    // The one argument the program takes: an address to keep ("linkhaven URL", or the desktop's
    // handler for "linkhaven:" addresses).
    for (int i = 1; i < argc; ++i) options.arguments.emplace_back(argv[i]);
    linkhaven::platform::run(options);
#endif
    return 0;
}
