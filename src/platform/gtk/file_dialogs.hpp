#pragma once

#include <gtk/gtk.h>

#include "app/file_commands.hpp"

namespace linkhaven::platform::gtk {

/// The desktop's native open and save dialogs (through the portal when the desktop offers one),
/// modal to the main window.
class GtkFileDialogs : public app::FileDialogs {
public:
    /// The window the dialogs belong to; it may be set once the window exists.
    void set_parent(GtkWindow* parent) { parent_ = parent; }

    void choose_file_to_open(const std::string& title, Answer answer) override;
    void choose_file_to_save(const std::string& title, const std::string& suggested_name, Answer answer) override;
    void choose_folder(const std::string& title, Answer answer) override;

private:
    GtkWindow* parent_ = nullptr;
};

}  // namespace linkhaven::platform::gtk
