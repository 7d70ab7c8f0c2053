// The file dialogs on GtkFileChooserNative (a portal or GTK's own chooser,
// whichever the desktop provides).
#include "shell/dialogs.hpp"

#include <gtk/gtk.h>

#include <future>

namespace vantoro::shell {

namespace {

// What one dialog should offer. `suggested_name` takes effect only with the save action;
// build_dialog ignores it for the others.
struct DialogRequest {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  std::optional<FileTypeFilter> filter;
  bool multiple = false;
  std::optional<std::string> suggested_name;
};

// None: cancelled (or closed without a choice).
using DialogAnswer = std::optional<std::vector<ChosenEntry>>;

// "*.png" matching any letter case: "*.[pP][nN][gG]".
std::string any_case_pattern(const std::string& extension) {
  // Only letters get a bracket pair, so "mp4" becomes "*.[mM][pP]4".
  std::string pattern = "*.";
  for (char c : extension) {
    // std::isalpha is undefined for negative values, which a plain char can hold for bytes above
    // 127.
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// The caller owns the returned reference and must release it once the dialog is answered. The null
// arguments mean no title, no parent window and GTK's default button labels.
GtkFileChooserNative* build_dialog(const DialogRequest& request) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, nullptr, request.action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (request.filter) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter->name.c_str());
    for (const auto& ext : request.filter->extensions)
      gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (request.multiple) gtk_file_chooser_set_select_multiple(chooser, TRUE);
  if (request.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.suggested_name) gtk_file_chooser_set_current_name(chooser, request.suggested_name->c_str());
  }
  return dialog;
}

// Call this before dropping the dialog's reference, as the choice is read from the dialog itself.
// Any response but ACCEPT counts as cancelled.
DialogAnswer collect(GtkFileChooserNative* dialog, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  std::vector<ChosenEntry> entries;
  GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
  for (GSList* f = files; f; f = f->next) {
    GFile* file = G_FILE(f->data);
    ChosenEntry entry;
    // A file without a local path, such as one on a remote location, gives null here; its entry
    // then carries only the URI.
    if (char* path = g_file_get_path(file)) {
      entry.local_path = std::filesystem::path(path);
      g_free(path);
    }
    if (char* uri = g_file_get_uri(file)) {
      entry.uri = uri;
      g_free(uri);
    }
    entries.push_back(std::move(entry));
  }
  // The list and each file in it belong to the caller, so both are released here.
  g_slist_free_full(files, g_object_unref);
  return entries;
}

// Links the waiting thread to the response handler. `answered` ensures the promise is set once, as
// a second set_value would throw.
struct Pending {
  std::promise<DialogAnswer> promise;
  bool answered = false;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // `data` is a heap-allocated shared_ptr owned by the signal connection, whose destroy callback
  // deletes it; it must not be deleted here.
  auto* pending = static_cast<std::shared_ptr<Pending>*>(data);
  if (!(*pending)->answered) {
    (*pending)->answered = true;
    (*pending)->promise.set_value(collect(GTK_FILE_CHOOSER_NATIVE(dialog), response));
  }
  // The reference taken when the dialog was shown; the handler's data goes with it.
  g_object_unref(dialog);
}

// Blocks the calling thread until the user answers, on either path. A worker thread posts the
// dialog to the UI thread and waits on a future. The UI thread can't wait that way, because the
// response arrives through the very loop it would be holding up.
Result<DialogAnswer> run_dialog(const App& app, DialogRequest request) {
  if (app.on_ui_thread()) {
    GtkFileChooserNative* dialog = build_dialog(request);
    // Runs a nested main loop, so other UI events are still handled while this call waits.
    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
    DialogAnswer answer = collect(dialog, response);
    g_object_unref(dialog);
    return answer;
  }

  auto pending = std::make_shared<Pending>();
  std::future<DialogAnswer> future = pending->promise.get_future();
  auto posted = app.run_on_ui_thread([request = std::move(request), pending]() {
    GtkFileChooserNative* dialog = build_dialog(request);
    // The connection gets its own shared_ptr because the posted call returns, and drops its copy,
    // while the dialog is still open.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), new std::shared_ptr<Pending>(pending),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); }, GConnectFlags(0));
    // Returns at once; the answer comes later through on_response.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  if (!posted) return fail(AppError::storage("无法打开系统文件对话框：" + posted.error().message));
  // From here only the posted call and the signal connection keep the promise alive. When both are
  // gone without an answer, it breaks and get() throws std::future_error, which becomes the
  // failure below. Keeping this reference would make that wait endless.
  pending.reset();
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The dialog went away without an answer (the application is ending).
    return fail(AppError::storage("系统文件对话框未能完成"));
  }
}

class GtkFileDialogs final : public FileDialogs {
 public:
  explicit GtkFileDialogs(App app) : app_(std::move(app)) {}

  Result<std::optional<std::vector<ChosenEntry>>> pick_files(const FileTypeFilter& filter, bool multiple) override {
    DialogRequest request;
    request.action = GTK_FILE_CHOOSER_ACTION_OPEN;
    request.filter = filter;
    request.multiple = multiple;
    // The answer passes through unchanged: an empty optional means cancelled, otherwise the list
    // holds the chosen files.
    return run_dialog(app_, std::move(request));
  }

  Result<std::optional<ChosenEntry>> save_file(const FileTypeFilter& filter,
                                               const std::string& suggested_name) override {
    DialogRequest request;
    request.action = GTK_FILE_CHOOSER_ACTION_SAVE;
    request.filter = filter;
    request.suggested_name = suggested_name;
    return first_of(run_dialog(app_, std::move(request)));
  }

  Result<std::optional<ChosenEntry>> pick_folder() override {
    DialogRequest request;
    request.action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    return first_of(run_dialog(app_, std::move(request)));
  }

 private:
  // Reduces a list answer to one entry for the dialogs that allow a single choice. Errors pass
  // through, and a cancelled dialog or an empty list both become an empty optional, so front() is
  // reached only when an entry exists.
  static Result<std::optional<ChosenEntry>> first_of(Result<DialogAnswer> answer) {
    if (!answer) return fail(std::move(answer.error()));
    if (!*answer || (*answer)->empty()) return std::optional<ChosenEntry>{};
    return std::optional<ChosenEntry>(std::move((*answer)->front()));
  }

  App app_;
};

}  // namespace

std::shared_ptr<FileDialogs> make_gtk_file_dialogs(App app) { return std::make_shared<GtkFileDialogs>(std::move(app)); }

}  // namespace vantoro::shell
