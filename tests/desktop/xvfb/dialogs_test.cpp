/*
 * Drives the real GTK file dialogs on an X display, playing the user by program. Each dialog call
 * runs on a worker thread, while the main thread iterates the GTK loop, finds the visible chooser,
 * fills it in and clicks one of its buttons. The answer then travels back to the worker and from
 * there to the test. One test covers a cancelled and a completed open, a save and a cancelled
 * folder choice, in sequence on one shell core.
 */
#include "shell/dialogs.hpp"

#include "desktop_test_support.hpp"
#include "temp_dir.hpp"
#include "xvfb_support.hpp"

namespace vantoro {
namespace {

namespace fs = std::filesystem;

const shell::FileTypeFilter kImages{"封面参考图片", {"png", "jpg", "jpeg", "webp"}};

// The file chooser that GtkFileChooserNative shows when no portal runs.
GtkWidget* find_chooser() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* t = toplevels; t; t = t->next) {
    // The visibility check skips a chooser that exists but is not shown, such as one left hidden
    // from an earlier dialog.
    if (GTK_IS_FILE_CHOOSER_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data))) found = GTK_WIDGET(t->data);
  }
  // Frees only the list cells; the windows in it belong to GTK.
  g_list_free(toplevels);
  return found;
}

// Runs `call` on a worker thread (where the desktop actions call the dialogs)
// and `operate` on the chooser once it shows.
template <typename T>
T with_dialog(std::function<T()> call, std::function<void(GtkWidget*)> operate) {
  std::optional<T> result;
  std::thread worker([&] { result.emplace(call()); });
  GtkWidget* chooser = nullptr;
  // The loop has to run here for the chooser to appear at all, since the worker only asks for it
  // and waits.
  EXPECT_TRUE(test::pump_until([&] { return (chooser = find_chooser()) != nullptr; }));
  if (chooser) operate(chooser);
  // Keeps the loop running after the click, so that the response can be handled and the worker's
  // call can return before the join.
  EXPECT_TRUE(test::pump_until([&] { return result.has_value(); }));
  worker.join();
  return std::move(*result);
}

// Presses the button that carries the given response, so the dialog ends through the same path as
// a user's click. A missing button fails the test and returns from this function only.
void click(GtkWidget* chooser, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), response);
  ASSERT_NE(button, nullptr);
  gtk_button_clicked(GTK_BUTTON(button));
}

TEST(DialogsUnderX, OpenSaveAndFolder) {
  test::TempDir dir;
  // Three arbitrary bytes are enough, because the dialog goes by the file's name; the upper-case
  // extension is there to exercise the filter.
  test::write_bytes(dir.path() / "one.PNG", {1, 2, 3});
  auto core = test::make_core();
  auto dialogs = shell::make_gtk_file_dialogs(shell::App(core));
  using Many = Result<std::optional<std::vector<shell::ChosenEntry>>>;
  using One = Result<std::optional<shell::ChosenEntry>>;

  // Cancel answers none; the chooser carries the one filter, no own title.
  auto cancelled =
      with_dialog<Many>([&] { return dialogs->pick_files(kImages, true); },
                        [&](GtkWidget* chooser) {
                          GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
                          ASSERT_EQ(g_slist_length(filters), 1u);
                          EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "封面参考图片");
                          // The list belongs to the caller but the filters stay with the chooser,
                          // so only the list is freed.
                          g_slist_free(filters);
                          EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)));
                          click(chooser, GTK_RESPONSE_CANCEL);
                        });
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());

  // A picked file comes back as its local path (the filter matches "PNG").
  auto picked = with_dialog<Many>([&] { return dialogs->pick_files(kImages, false); },
                                  [&](GtkWidget* chooser) {
                                    auto* fc = GTK_FILE_CHOOSER(chooser);
                                    gtk_file_chooser_set_current_folder(fc, dir.path().c_str());
                                    // The chooser loads its folder asynchronously, so a single
                                    // selection may come too early. The selection is repeated on
                                    // each round until the chooser reports a file name.
                                    ASSERT_TRUE(test::pump_until([&] {
                                      gtk_file_chooser_select_filename(fc, (dir.path() / "one.PNG").c_str());
                                      gchar* name = gtk_file_chooser_get_filename(fc);
                                      bool ok = name != nullptr;
                                      g_free(name);
                                      return ok;
                                    }));
                                    click(chooser, GTK_RESPONSE_ACCEPT);
                                  });
  ASSERT_TRUE(picked && picked->has_value());
  ASSERT_EQ((*picked)->size(), 1u);
  EXPECT_EQ((*picked)->front().local_path, dir.path() / "one.PNG");

  // Save: the suggested name is preset; the chosen place comes back.
  auto saved = with_dialog<One>(
      [&] {
        return dialogs->save_file({"PNG 高清封面", {"png"}}, "封面_3x4.png");
      },
      [&](GtkWidget* chooser) {
        auto* fc = GTK_FILE_CHOOSER(chooser);
        gchar* name = gtk_file_chooser_get_current_name(fc);
        EXPECT_STREQ(name, "封面_3x4.png");
        g_free(name);
        gtk_file_chooser_set_current_folder(fc, dir.path().c_str());
        // Gives the folder change time to take effect before the dialog is accepted.
        test::pump_rounds(5);
        click(chooser, GTK_RESPONSE_ACCEPT);
      });
  // The message tells the two failures apart: a result without an entry is a cancel, otherwise the
  // error's own text is printed.
  ASSERT_TRUE(saved && saved->has_value()) << (saved ? "cancelled" : saved.error().message);
  EXPECT_EQ((*saved)->local_path, dir.path() / "封面_3x4.png");

  // The folder picker.
  auto folder = with_dialog<One>([&] { return dialogs->pick_folder(); },
                                 [&](GtkWidget* chooser) {
                                   EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)),
                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
                                   click(chooser, GTK_RESPONSE_CANCEL);
                                 });
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->has_value());
  test::destroy_core(core);
}

}  // namespace
}  // namespace vantoro
