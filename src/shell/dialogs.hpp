#pragma once
// The system's file dialogs: pick one or several files, save one file under a
// suggested name, pick a folder. Every call blocks the calling thread until
// the user closes the dialog and answers none when it was cancelled.
//
// `FileDialogs` is the interface the desktop actions use (tests put a scripted
// fake in its place); `make_gtk_file_dialogs` is the real one, on
// GtkFileChooserNative: the dialog is opened on the UI thread, with no title
// of its own, no parent window, no starting folder, and the one filter given
// (its patterns match the extensions in any letter case).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "shell/shell.hpp"

namespace vantoro::shell {

struct FileTypeFilter {
  std::string name;                     // "封面参考图片"
  std::vector<std::string> extensions;  // "png", "jpg", … without the dot
};

// One entry the user chose: a local file path, or (for a location that is not
// a local file) none and only its address.
struct ChosenEntry {
  std::optional<std::filesystem::path> local_path;
  std::string uri;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The open dialog; `multiple` lets the user pick several files. The entries
  // are in the order the dialog answers them.
  virtual Result<std::optional<std::vector<ChosenEntry>>> pick_files(const FileTypeFilter& filter, bool multiple) = 0;
  // The save dialog with the file name preset to `suggested_name`.
  virtual Result<std::optional<ChosenEntry>> save_file(const FileTypeFilter& filter,
                                                       const std::string& suggested_name) = 0;
  // The folder picker, without a filter.
  virtual Result<std::optional<ChosenEntry>> pick_folder() = 0;
};

// Opens its dialogs on the UI thread of `app`; callable from any thread (a
// call from the UI thread itself runs the dialog in a nested main loop).
std::shared_ptr<FileDialogs> make_gtk_file_dialogs(App app);

}  // namespace vantoro::shell
