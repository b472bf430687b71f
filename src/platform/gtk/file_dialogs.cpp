/*
 * Shows native file choosers without blocking and passes the user's choice to a callback. Each
 * public method builds a chooser, adds filters where files are picked and calls show(), which ties
 * the callback to the response signal; on_response() later delivers a path, or nothing on cancel,
 * and drops the dialog. Between the two, the dialog's own reference and its signal connection keep
 * everything alive, so the class stores nothing per dialog.
 */
#include "platform/gtk/file_dialogs.hpp"

#include <utility>

#include "glib/handles.hpp"
#include "platform/gtk/c_boundary.hpp"

namespace linkhaven::platform::gtk {

namespace {

struct Pending {
    app::FileDialogs::Answer answer;
};

// Runs when the signal connection goes away with the dialog, so on_response() must not delete the
// Pending itself.
void forget_pending(gpointer data, GClosure*) { delete static_cast<Pending*>(data); }

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    // Releases the reference taken when the dialog was made; the signal holds another while it runs.
    auto owned = glib::adopt(dialog);
    // Taken out first, so a second response would find an empty callback and the caller is
    // answered once.
    auto answer = std::exchange(pending->answer, nullptr);
    at_c_boundary("cannot answer a file dialog", [&] {
        std::optional<std::filesystem::path> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
            // Null when the choice has no local path; that is then answered like a cancel.
            glib::g_str_ptr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
            if (file) chosen = std::filesystem::path(file.get());
        }
        if (answer) answer(std::move(chosen));
    });
}

void add_filter(GtkFileChooser* chooser, const char* name, std::initializer_list<const char*> patterns) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
    gtk_file_filter_set_name(filter, name);
    for (const char* pattern : patterns) gtk_file_filter_add_pattern(filter, pattern);
    gtk_file_chooser_add_filter(chooser, filter);
}

void show(GtkFileChooserNative* native, app::FileDialogs::Answer answer) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    g_signal_connect_data(native, "response", G_CALLBACK(on_response), new Pending{std::move(answer)}, forget_pending,
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

void GtkFileDialogs::choose_file_to_open(const std::string& title, Answer answer) {
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_OPEN, "打开", "取消");
    // Patterns are matched by case, hence both spellings; a mixed "Page.Html" shows only under the
    // second filter.
    add_filter(GTK_FILE_CHOOSER(native), "书签文件 (*.html, *.htm)", {"*.html", "*.htm", "*.HTML", "*.HTM"});
    add_filter(GTK_FILE_CHOOSER(native), "所有文件", {"*"});
    show(native, std::move(answer));
}

void GtkFileDialogs::choose_file_to_save(const std::string& title, const std::string& suggested_name, Answer answer) {
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
    // Makes the dialog ask before an existing file is accepted, so the caller gets its path only
    // after the user agrees.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(native), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native), suggested_name.c_str());
    add_filter(GTK_FILE_CHOOSER(native), "书签文件 (*.html, *.htm)", {"*.html", "*.htm", "*.HTML", "*.HTM"});
    show(native, std::move(answer));
}

void GtkFileDialogs::choose_folder(const std::string& title, Answer answer) {
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择", "取消");
    show(native, std::move(answer));
}

}  // namespace linkhaven::platform::gtk
