#pragma once

#include <string>
#include <vector>

namespace linkhaven::platform {

struct RunOptions {
    /// Addresses to keep, from the command line: each opens the add dialog, in the running window
    /// when there is one.
    std::vector<std::string> arguments;
    /// Automation only: the flavour runs as many instances as tests need, unless a test names an
    /// application id; starts with the same id then hand over to the first, as the program does.
    std::string application_id;
    /// Lets WebKitWebDriver drive the main window. Only the automation flavour of the binary sets it.
    bool automation = false;
    /// Automation only: a text file whose first line answers every open or save dialog instead of
    /// showing it (an empty line cancels). Empty: the real dialogs.
    std::string file_choice;
    /// End-to-end tests only (automation flavour): the one icon source, "{host}" standing for H, and
    /// the local "ADDRESS:PORT" it may reach, so a test server can stand in for the icon services.
    std::string favicon_test_source;
    std::string favicon_test_endpoint;
    /// End-to-end tests only (automation flavour): the local "ADDRESS:PORT" every page fetch
    /// connects to, whatever host its address names, so a test server can stand in for any site.
    std::string page_test_server;
    /// End-to-end tests only (automation flavour): the bubblewrap the sandbox check runs instead of
    /// WebKit's own, so a test can stand for a machine that cannot make the sandbox.
    std::string sandbox_check_bubblewrap;
};

/// Starts the application and returns when its window has closed. A fatal failure writes one line
/// to standard error and ends the process with status 101.
void run(const RunOptions& options = {});

}  // namespace linkhaven::platform
