/*
 * Runs the GTK window and steers its stack between the pages "loading", "web" and "error"
 * according to what the backend child reports. run_window builds the widgets and calls
 * start_backend; the child's callback queues each event for the main loop, where deliver_event
 * either loads the announced URL or fills the error page. The signal handlers share one Shell,
 * which lives on run_window's stack and so lasts as long as gtk_main runs. Its generation tells
 * events of the current run from older ones, and its port decides which addresses may stay in the
 * window.
 */
#include "window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backend_child.h"
#include "base/paths.h"
#include "runtime/backups.h"
#include "util/env.h"
#include "util/files.h"

namespace zentavo::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* APP_TITLE = "Zentavo";

// Size of the window between two runs: XDG_CONFIG_HOME/zentavo/window.ini.
struct WindowSize {
    // These defaults stand when the file is missing or its size is rejected. Width and height mean
    // the size outside the maximized state.
    int width = 1280;
    int height = 860;
    bool maximized = false;
};

fs::path window_size_file() { return fs::path(g_get_user_config_dir()) / "zentavo" / "window.ini"; }

// Replaces the default width and height only as a pair: a file with width 1000 and height 200
// still gives 1280 x 860, because 200 is below the minimum of 300. The maximized flag is read
// separately and so survives a rejected size.
WindowSize load_window_size() {
    WindowSize size;
    GKeyFile* file = g_key_file_new();
    if (g_key_file_load_from_file(file, window_size_file().c_str(), G_KEY_FILE_NONE, nullptr)) {
        GError* error = nullptr;
        const int width = g_key_file_get_integer(file, "window", "width", &error);
        // The height is read only while error is still null, because GLib expects an empty error
        // slot at each call.
        if (error == nullptr) {
            const int height = g_key_file_get_integer(file, "window", "height", &error);
            // A damaged file must not give a window nobody can see or use.
            if (error == nullptr && width >= 400 && height >= 300 && width <= 16384 && height <= 16384) {
                size.width = width;
                size.height = height;
            }
        }
        g_clear_error(&error);
        // Without an error slot, a missing or malformed flag simply reads as false.
        size.maximized = g_key_file_get_boolean(file, "window", "maximized", nullptr);
    }
    g_key_file_unref(file);
    return size;
}

// A size kept from a larger screen (or the default on a small one) must still fit this screen.
void fit_to_screen(WindowSize& size) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display may name no primary monitor; the first one listed then takes its place. With no
    // monitor at all the size stays as it is.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // The size can only shrink: 1280 x 860 on a work area of 1366 x 768 becomes 1280 x 768. An
    // empty work area is ignored, as it would reduce the window to nothing.
    if (area.width > 0) size.width = std::min(size.width, area.width);
    if (area.height > 0) size.height = std::min(size.height, area.height);
}

void save_window_size(const WindowSize& size) {
    const fs::path file = window_size_file();
    // The folder may not exist on a first run. The result is not checked here, since a folder that
    // could not be made shows up as the error of the save below.
    g_mkdir_with_parents(file.parent_path().c_str(), 0700);
    GKeyFile* keys = g_key_file_new();
    g_key_file_set_integer(keys, "window", "width", size.width);
    g_key_file_set_integer(keys, "window", "height", size.height);
    g_key_file_set_boolean(keys, "window", "maximized", size.maximized);
    GError* error = nullptr;
    if (!g_key_file_save_to_file(keys, file.c_str(), &error)) {
        g_warning("Fenstergröße konnte nicht gespeichert werden: %s", error->message);
        g_error_free(error);
    }
    g_key_file_unref(keys);
}

// What the window shows, line by line, for whoever set ZENTAVO_WINDOW_STATUS_FILE (the tests):
// "loading", "ready <url>", "title <page title>", "error <reason>", "restore offered",
// "download <name>", "closed".
class StatusReport {
public:
    StatusReport() {
        // Without the variable file_ stays empty, which turns write into a no-op.
        if (auto file = util::env_value("ZENTAVO_WINDOW_STATUS_FILE")) file_ = *file;
    }
    void write(const std::string& line) const {
        if (file_.empty()) return;
        std::string text = line;
        // A reader splits the file at line ends, so a reason or title with a newline must not
        // become two entries.
        std::replace(text.begin(), text.end(), '\n', ' ');
        // Opened for appending and closed again on each call, so that a reader polling the file
        // sees an entry as soon as it is written. If the file cannot be opened, the entry is
        // dropped.
        if (FILE* out = std::fopen(file_.c_str(), "a")) {
            std::fprintf(out, "%s\n", text.c_str());
            std::fclose(out);
        }
    }

private:
    std::string file_;
};

// The state behind all signal handlers. The widget pointers own nothing: GTK's tree below window
// keeps those objects alive, and destroying the window ends them. backend is the member that owns
// something, namely the running child.
struct Shell {
    GtkWidget* window = nullptr;
    GtkStack* stack = nullptr;
    WebKitWebView* web_view = nullptr;
    GtkLabel* error_reason = nullptr;
    GtkLabel* error_source = nullptr;
    GtkTextBuffer* error_log = nullptr;
    GtkWidget* restart_button = nullptr;
    GtkWidget* restore_row = nullptr;  // hint and button, shown when the backend offers a restore
    GtkWidget* restore_button = nullptr;

    std::unique_ptr<BackendChild> backend;
    unsigned generation = 0;  // events of an earlier run are stale after a restart
    // Set by a Ready event, and 0 while loading or on the error page. The handlers read 0 as "no
    // backend page is valid now".
    int port = 0;
    // Kept up to date by on_configure and on_window_state, and written to disk once, after the
    // main loop.
    WindowSize size;
    StatusReport status;
};

// One backend event on its way to the main loop, allocated by the callback in start_backend and
// freed by deliver_event. It holds its own copy of the event and the number of the run that
// produced it.
struct PendingEvent {
    Shell* shell;
    unsigned generation;
    BackendEvent event;
};

void show_error(Shell& shell, const BackendEvent& event, const fs::path& start_log) {
    // Cleared before the page is replaced, so that from here on neither a title nor a link of the
    // failed run's page is accepted.
    shell.port = 0;
    webkit_web_view_load_uri(shell.web_view, "about:blank");
    gtk_label_set_text(shell.error_reason, event.reason.c_str());
    const std::string source = "Letzte Meldungen des Backends (Start-Protokoll: " + start_log.string() + "):";
    gtk_label_set_text(shell.error_source, source.c_str());
    // The log may hold bytes of any encoding; the text view takes UTF-8 only.
    gchar* details = g_utf8_make_valid(event.details.empty() ? "(keine Meldungen)" : event.details.c_str(), -1);
    gtk_text_buffer_set_text(shell.error_log, details, -1);
    gtk_stack_set_visible_child_name(shell.stack, "error");
    const bool restore = offers_restore(event);
    // Set at each failure, not just when a restore is offered: a row left visible by an earlier
    // failure must disappear again.
    gtk_widget_set_visible(shell.restore_row, restore);
    // Restarting cannot help a damaged ledger; the restore keeps that file, so it may be the default.
    gtk_widget_grab_focus(restore ? shell.restore_button : shell.restart_button);
    shell.status.write("error " + event.reason);
    if (restore) shell.status.write("restore offered");
    // Writes one entry per line of the log: "a\nb" gives "log a" and "log b", and a newline at the
    // very end adds no empty entry. On a last line without newline, end is npos, so substr takes
    // the whole remainder and rest becomes empty, which ends the loop.
    for (std::string_view rest = details; !rest.empty();) {
        const auto end = rest.find('\n');
        shell.status.write("log " + std::string(rest.substr(0, end)));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    // Freed only now, because the views in the loop point into this buffer.
    g_free(details);
}

// The backend's start-up log in the data directory it will use (the environment passes through).
fs::path start_log_file() {
    try {
        return base::data_dir_location() / "logs" / "desktop.log";
    } catch (const std::exception&) {  // no home directory: the backend cannot start either
        // The empty path also reaches the error page, whose caption then names no file.
        return {};
    }
}

// Runs as an idle callback on the main loop, where widgets may be touched. It takes ownership of
// the PendingEvent first, so that each return path frees it.
gboolean deliver_event(gpointer data) {
    std::unique_ptr<PendingEvent> pending(static_cast<PendingEvent*>(data));
    Shell& shell = *pending->shell;
    // An event of run 1 may still be queued when a restart has raised the counter to 2. Without
    // this test its failure would cover the page of run 2.
    if (pending->generation != shell.generation) return G_SOURCE_REMOVE;
    const BackendEvent& event = pending->event;
    if (event.kind == BackendEvent::Kind::Ready) {
        // Must be set before the load: on_decide_policy lets the URL through only if it belongs to
        // this port.
        shell.port = event.port;
        webkit_web_view_load_uri(shell.web_view, event.url.c_str());
        gtk_stack_set_visible_child_name(shell.stack, "web");
        gtk_widget_grab_focus(GTK_WIDGET(shell.web_view));
        shell.status.write("ready " + event.url);
    } else {
        show_error(shell, event, start_log_file());
    }
    // The source must not run a second time, as its data is freed when this function returns.
    return G_SOURCE_REMOVE;
}

// Serves the first start, the restart and the restore, which differ only in the arguments. It
// needs the finished window and stack, since it sets the title and switches the page at once.
void start_backend(Shell& shell, std::vector<std::string> arguments = {}) {
    shell.backend.reset();  // a previous run ends before the next one starts
    shell.port = 0;
    // Counting up makes all queued events of the previous run stale. The callback keeps this run's
    // number by value, because shell.generation moves on with the next start.
    const unsigned generation = ++shell.generation;
    // Takes away the page title that the previous run may have left.
    gtk_window_set_title(GTK_WINDOW(shell.window), APP_TITLE);
    gtk_stack_set_visible_child_name(shell.stack, "loading");
    shell.status.write("loading");

    BackendOptions options;
    options.executable = util::executable_dir() / "zentavo-backend";
    options.start_log = start_log_file();
    options.arguments = std::move(arguments);
    Shell* target = &shell;
    // The callback touches no widget and only queues a copy of the event. g_idle_add may be called
    // from any thread, GTK functions may not; the copy is needed because the reference may not
    // outlive the callback.
    shell.backend = std::make_unique<BackendChild>(std::move(options), [target, generation](const BackendEvent& event) {
        g_idle_add(deliver_event, new PendingEvent{target, generation, event});
    });
    shell.backend->start();
}

// Compares the beginning of the address, case included: "mailto:" passes, "file:" and "Mailto:" do
// not.
bool opens_outside(std::string_view uri) {
    return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

void open_in_browser(Shell& shell, const char* uri) {
    // Only web and mail addresses leave the window; anything else (file:, custom schemes) could
    // start a program and is dropped.
    if (!opens_outside(uri)) return;
    // Written before the launch, so the attempt is on record even when no browser can be started.
    shell.status.write(std::string("external ") + uri);
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(GTK_WINDOW(shell.window), uri, GDK_CURRENT_TIME, &error)) {
        g_warning("Adresse konnte nicht im Browser geöffnet werden: %s", error->message);
        g_error_free(error);
    }
}

// Pages of the backend stay in the window; every other site goes to the user's browser.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    // TRUE tells WebKit that the decision was made here, FALSE leaves it to WebKit's default.
    // Responses are handled first because the cast further down fits only navigation and
    // new-window decisions.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
            !webkit_response_policy_decision_is_mime_type_supported(response)) {
            // A main page the view cannot display, for example a ZIP file, becomes a download, and
            // on_decide_destination then asks where to store it.
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        return FALSE;  // attachments are downloaded by WebKit's own rule
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (shell.port != 0 && is_backend_uri(uri, shell.port)) {
        // There is one view only, so a link that asks for a new window is cancelled and loaded in
        // this view instead. That load comes back here as an ordinary navigation and gets FALSE
        // below.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            webkit_web_view_load_uri(view, uri.c_str());
            return TRUE;
        }
        return FALSE;
    }
    // show_error loads about:blank after setting the port to 0, and about:srcdoc is the address of
    // inline frames. Neither counts as a backend address, so both need this exception.
    if (uri == "about:blank" || uri == "about:srcdoc") return FALSE;
    webkit_policy_decision_ignore(decision);
    // Whatever else the page tries to open is blocked in the window. The browser gets it only
    // after a user gesture or a new-window request, so a script cannot send the user to another
    // site unasked.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || webkit_navigation_action_is_user_gesture(action)) {
        open_in_browser(shell, uri.c_str());
    }
    return TRUE;
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    const gchar* title = webkit_web_view_get_title(view);
    // With port 0 the view shows no backend page, so a late title must not replace the one
    // start_backend has set.
    if (title == nullptr || *title == '\0' || shell.port == 0) return;
    gtk_window_set_title(GTK_WINDOW(shell.window), title);
    shell.status.write(std::string("title ") + title);
}

// Settles the download before returning: it gets either a destination or a cancel. The dialog runs
// its own nested main loop meanwhile, so other events are still handled.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    std::string name = suggested_name != nullptr && *suggested_name != '\0' ? suggested_name : "download";
    // A slash would turn the suggested name into a path: "2/report.pdf" becomes "2_report.pdf".
    std::replace(name.begin(), name.end(), '/', '_');
    shell.status.write("download " + name);

    GtkFileChooserNative* chooser = gtk_file_chooser_native_new("Speichern unter", GTK_WINDOW(shell.window),
                                                                GTK_FILE_CHOOSER_ACTION_SAVE, "_Speichern", "_Abbrechen");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // The download folder may be unset or deleted; the dialog then opens in the home directory.
    gtk_file_chooser_set_current_folder(files, downloads != nullptr && g_file_test(downloads, G_FILE_TEST_IS_DIR) ? downloads : g_get_home_dir());
    gtk_file_chooser_set_current_name(files, name.c_str());
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        // The destination is passed on as a URI, not a path. The string belongs to this function
        // and is freed after use.
        gchar* destination = gtk_file_chooser_get_uri(files);
        webkit_download_set_allow_overwrite(download, TRUE);  // the dialog asked already
        webkit_download_set_destination(download, destination);
        g_free(destination);
    } else {
        // Cancelling makes WebKit emit "failed", which on_download_failed recognises and ignores.
        webkit_download_cancel(download);
    }
    // A native chooser is not a widget in the window's tree, so no parent frees it.
    g_object_unref(chooser);
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
    // Closing the save dialog without a choice also ends up here. That was the user's decision and
    // deserves no error message.
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
    Shell& shell = *static_cast<Shell*>(data);
    shell.status.write(std::string("download-failed ") + error->message);
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(shell.window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                               "Die Datei konnte nicht gespeichert werden.");
    // The message goes in as an argument, because a percent sign in it would otherwise be read as
    // a format directive.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", error->message);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void on_download_finished(WebKitDownload* download, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    if (const gchar* destination = webkit_download_get_destination(download)) shell.status.write(std::string("saved ") + destination);
}

// Each download is an object of its own and needs its own handlers; data hands the Shell on to
// them.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
}

gboolean on_configure(GtkWidget* window, GdkEvent*, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    // Nothing is taken over while the maximized flag is set, since the measured size would then be
    // the screen's and not the one to return to.
    if (!shell.size.maximized) gtk_window_get_size(GTK_WINDOW(window), &shell.size.width, &shell.size.height);
    // FALSE lets GTK carry on with its own handling of the event.
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    // new_window_state is the complete state after the change, so the flag also stays right when
    // something else changed, such as the focus.
    static_cast<Shell*>(data)->size.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

void on_restart(GtkButton*, gpointer data) { start_backend(*static_cast<Shell*>(data)); }

// The option holds for this one run: arguments are not kept in Shell, so a later plain restart
// does not repeat the restore.
void on_restore(GtkButton*, gpointer data) { start_backend(*static_cast<Shell*>(data), {runtime::RESTORE_OPTION}); }

// SIGTERM, SIGINT and SIGHUP close the window the way its close button does.
gboolean on_quit_signal(gpointer data) {
    // Takes the normal way out: the window is destroyed, gtk_main returns, and run_window still
    // ends the backend and saves the size.
    gtk_window_close(GTK_WINDOW(static_cast<Shell*>(data)->window));
    // The source stays installed, because without it GLib restores the default action and a second
    // signal could kill the process during its clean-up.
    return G_SOURCE_CONTINUE;
}

GtkWidget* loading_screen() {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    GtkWidget* spinner = gtk_spinner_new();
    gtk_spinner_start(GTK_SPINNER(spinner));
    gtk_widget_set_size_request(spinner, 48, 48);
    gtk_box_pack_start(GTK_BOX(box), spinner, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Zentavo wird gestartet …"), FALSE, FALSE, 0);
    return box;
}

// Builds the page once, before a backend runs. It stores the changing parts in shell, and
// show_error later only replaces their text and visibility.
GtkWidget* error_screen(Shell& shell) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    g_object_set(box, "margin", 24, nullptr);
    GtkWidget* heading = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(heading), "<big><b>Zentavo konnte nicht gestartet werden</b></big>");
    gtk_widget_set_halign(heading, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);

    GtkWidget* reason = gtk_label_new(nullptr);
    // Without wrapping, a long reason would force the window wider.
    gtk_label_set_line_wrap(GTK_LABEL(reason), TRUE);
    gtk_label_set_selectable(GTK_LABEL(reason), TRUE);
    gtk_widget_set_halign(reason, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(box), reason, FALSE, FALSE, 0);
    shell.error_reason = GTK_LABEL(reason);

    GtkWidget* source = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(source), TRUE);
    gtk_widget_set_halign(source, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(box), source, FALSE, FALSE, 0);
    shell.error_source = GTK_LABEL(source);

    GtkWidget* log_view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(log_view), FALSE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(log_view), TRUE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(log_view), GTK_WRAP_WORD_CHAR);
    // The buffer belongs to the text view. Keeping just the buffer is enough, since only the text
    // changes later.
    shell.error_log = gtk_text_view_get_buffer(GTK_TEXT_VIEW(log_view));
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroller), log_view);
    // The log is the part that expands, so it takes the height the other rows leave.
    gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);

    GtkWidget* restore_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    const std::string hint = std::string("Die Datenbank ist beschädigt oder leer. „Sicherung wiederherstellen“ legt die bisherige Datei "
                                         "als zentavo.db.beschaedigt-… beiseite und startet mit der neuesten intakten Sicherung "
                                         "(ohne Fenster: zentavo-backend ") +
                             runtime::RESTORE_OPTION + ").";
    GtkWidget* restore_hint = gtk_label_new(hint.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(restore_hint), TRUE);
    gtk_label_set_xalign(GTK_LABEL(restore_hint), 0.0F);
    gtk_box_pack_start(GTK_BOX(restore_row), restore_hint, TRUE, TRUE, 0);
    shell.restore_button = gtk_button_new_with_mnemonic("Sicherung _wiederherstellen");
    gtk_widget_set_valign(shell.restore_button, GTK_ALIGN_CENTER);
    g_signal_connect(shell.restore_button, "clicked", G_CALLBACK(on_restore), &shell);
    gtk_box_pack_end(GTK_BOX(restore_row), shell.restore_button, FALSE, FALSE, 0);
    // Both children are shown by hand, because show_all skips restore_row and would not reach
    // them. show_error can then reveal everything by showing the row.
    gtk_widget_show(restore_hint);
    gtk_widget_show(shell.restore_button);
    gtk_widget_set_no_show_all(restore_row, TRUE);  // hidden until a failure offers the restore
    gtk_box_pack_start(GTK_BOX(box), restore_row, FALSE, FALSE, 0);
    shell.restore_row = restore_row;

    shell.restart_button = gtk_button_new_with_mnemonic("_Neu starten");
    gtk_widget_set_halign(shell.restart_button, GTK_ALIGN_END);
    g_signal_connect(shell.restart_button, "clicked", G_CALLBACK(on_restart), &shell);
    gtk_box_pack_start(GTK_BOX(box), shell.restart_button, FALSE, FALSE, 0);
    return box;
}

WebKitWebView* web_view(Shell& shell) {
    // Nothing of the ledger's pages is kept on disk by the web view (no cache, no cookie store).
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    const gchar* languages[] = {"de-DE", "de", nullptr};  // dates, numbers and form hints as the pages expect
    webkit_web_context_set_preferred_languages(context, languages);
    // WebKit announces downloads on the context, not on the view.
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &shell);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    // The view holds its own reference to the context, so this one can go.
    g_object_unref(context);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), &shell);
    return view;
}

}  // namespace

int run_window(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);  // a closed terminal must not end the window while it relays the backend's output
    // Has to precede the other GTK and GDK calls; fit_to_screen, for one, needs the default
    // display opened here. Without a display gtk_init ends the process.
    gtk_init(&argc, &argv);
    g_set_prgname("zentavo");
    g_set_application_name(APP_TITLE);
    gtk_window_set_default_icon_name("zentavo");

    Shell shell;
    shell.size = load_window_size();
    shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(shell.window), APP_TITLE);
    fit_to_screen(shell.size);
    gtk_window_set_default_size(GTK_WINDOW(shell.window), shell.size.width, shell.size.height);
    // The normal size is set first, so that the window has a size to return to when it leaves the
    // maximized state.
    if (shell.size.maximized) gtk_window_maximize(GTK_WINDOW(shell.window));

    GtkWidget* stack = gtk_stack_new();
    shell.stack = GTK_STACK(stack);
    gtk_stack_add_named(shell.stack, loading_screen(), "loading");
    gtk_stack_add_named(shell.stack, error_screen(shell), "error");
    shell.web_view = web_view(shell);
    gtk_stack_add_named(shell.stack, GTK_WIDGET(shell.web_view), "web");
    gtk_container_add(GTK_CONTAINER(shell.window), stack);

    g_signal_connect(shell.window, "configure-event", G_CALLBACK(on_configure), &shell);
    g_signal_connect(shell.window, "window-state-event", G_CALLBACK(on_window_state), &shell);
    // Ends only the main loop, not the process, so that the clean-up after gtk_main still runs.
    g_signal_connect(shell.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // GLib calls the handler from the main loop and not in signal context, which is why it may use
    // GTK.
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal_number, on_quit_signal, &shell);

    // Must come before start_backend: a GtkStack switches only to a child that is itself visible.
    gtk_widget_show_all(shell.window);
    start_backend(shell);
    gtk_main();

    shell.backend.reset();  // ends the backend and removes its port file's folder
    save_window_size(shell.size);
    // Written last, so whoever waits for "closed" knows that the backend was released and the size
    // save attempted.
    shell.status.write("closed");
    return 0;
}

}  // namespace zentavo::desktop
