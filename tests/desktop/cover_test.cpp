/*
 * Covers the ways an image file enters or leaves the desktop program: reading a dropped or picked
 * file, copying a cover to a folder, putting it on the clipboard and handing it to a system drag.
 * Each test works in its own temporary folder with generated images. The clipboard and the drag
 * source are replaced by classes that record what they receive and can be told to refuse, so no
 * real desktop is needed. One test lowers a limit of the whole process for a moment and restores
 * it before checking its results.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <thread>

#include "desktop/clipboard_image.hpp"
#include "desktop/cover_out.hpp"
#include "desktop/file_reads.hpp"
#include "desktop_test_support.hpp"
#include "fixture_images.hpp"
#include "temp_dir.hpp"
#include "workspace/files/image_check.hpp"

namespace vantoro {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// ---- Reading dropped or picked files ----------------------------------------

TEST(DesktopFiles, ReadsOnlyRegularFilesUpToTheLimitPlusOne) {
  TempDir dir;
  const fs::path small = dir.path() / "a.png";
  test::write_bytes(small, fixtures::encode_png(20, 20));
  const fs::path huge = dir.path() / "huge.png";
  {
    // Seeking far ahead and writing one byte gives a file of three times the limit plus one byte
    // without writing the rest. The block closes the stream, so the byte is in the file before it
    // is read.
    std::ofstream out(huge, std::ios::binary);
    out.seekp(std::streamoff(kMaxImageBytes) * 3);
    out.put('x');
  }
  const fs::path fifo = dir.path() / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir.path() / "folder.png");

  auto read = read_import_image_file(small);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, test::read_bytes(small));

  read = read_import_image_file(huge);
  ASSERT_TRUE(read);
  // One byte over the limit is enough for validate_image_bytes to refuse the image as too large,
  // so the rest of the file need not be loaded.
  EXPECT_EQ(read->size(), kMaxImageBytes + 1);
  EXPECT_EQ(validate_image_bytes(*read).error().message, kImageTooLargeMessage);

  struct Case {
    fs::path path;
    AppErrorKind kind;
  };
  const Case refused[] = {
      {fifo, AppErrorKind::Validation},                       // a FIFO without a writer: no wait
      {dir.path() / "folder.png", AppErrorKind::Validation},  // a folder named like an image
      {dir.path() / "gone.png", AppErrorKind::Storage},       // missing: the system's text
  };
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
  // guard against this would hang the test here.
  for (const auto& c : refused) {
    auto r = read_import_image_file(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path;
    if (c.kind == AppErrorKind::Validation) {
      EXPECT_EQ(r.error().message, kImageEmptyOrDamagedMessage);
    }
  }
}

// ---- The export copy ---------------------------------------------------------

TEST(CoverExport, CopiesBytesUnchangedIntoNewFolders) {
  TempDir dir;
  const fs::path source = dir.path() / "covers" / "cover.webp";
  fs::create_directories(source.parent_path());
  const auto webp = fixtures::encode_webp(40, 30);
  test::write_bytes(source, webp);

  // None of the folders out, new and folder exists yet, so the copy has to create them. The name
  // ends in .png although the bytes are WebP.
  const fs::path dest = dir.path() / "out" / "new" / "folder" / "封面.png";
  auto copied = copy_cover_original_to(source, dest);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(*copied, dest.string());
  EXPECT_EQ(test::read_bytes(dest), webp);  // no conversion, whatever the name

  // Replacing a file that is there.
  test::write_bytes(dest, {1, 2, 3});
  ASSERT_TRUE(copy_cover_original_to(source, dest));
  EXPECT_EQ(test::read_bytes(dest), webp);
  // Nothing but the copy is left in the folder.
  std::size_t entries = 0;
  // A temporary file left beside the copy would raise this count to 2.
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dest.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// Names the same file in three ways: the same path, a path with a "." part and a symbolic link.
// Comparing path texts would miss the last two, and a copy that emptied the destination first
// would destroy the source.
TEST(CoverExport, OntoTheSourceItselfLeavesItUntouched) {
  TempDir dir;
  const fs::path source = dir.path() / "cover.png";
  const auto png = fixtures::encode_png(32, 32);
  test::write_bytes(source, png);
  fs::create_symlink(source, dir.path() / "link.png");
  for (const fs::path& dest : {source, dir.path() / "." / "cover.png", dir.path() / "link.png"}) {
    auto copied = copy_cover_original_to(source, dest);
    ASSERT_TRUE(copied) << dest << ": " << copied.error().message;
    EXPECT_EQ(test::read_bytes(source), png) << dest;
  }
}

TEST(CoverExport, AFailedCopyLeavesNoPartialFile) {
  TempDir dir;
  const fs::path source = dir.path() / "cover.png";
  // Four times the 50,000 bytes allowed below, so the copy cannot be completed.
  test::write_bytes(source, std::vector<std::uint8_t>(200'000, 0x5a));
  const fs::path dest = dir.path() / "out" / "cover.png";
  fs::create_directories(dest.parent_path());
  // Old content at the destination, to show that a failed copy does not touch it.
  test::write_bytes(dest, {9, 9, 9});

  // Writes beyond 50,000 bytes fail (EFBIG) while the limit holds.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the limit raises SIGXFSZ, whose default action ends the process. With the signal
  // ignored, the write returns EFBIG and the code under test can report it.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without privileges.
  small.rlim_cur = 50'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto copied = copy_cover_original_to(source, dest);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);

  // The checks start after the limit and the signal handler are back: a failed ASSERT leaves the
  // test at once, and the limit would otherwise stay in force for the tests that follow.
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().kind, AppErrorKind::Storage);
  EXPECT_EQ(test::read_bytes(dest), (std::vector<std::uint8_t>{9, 9, 9}));
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dest.parent_path())) ++entries;
  // The old file is the single entry, so the failed attempt left no partial or temporary file.
  EXPECT_EQ(entries, 1u);
}

TEST(CoverExport, MissingSourceIsNotFound) {
  TempDir dir;
  auto copied = copy_cover_original_to(dir.path() / "gone.png", dir.path() / "x.png");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), AppError::not_found("本地封面原图不存在"));
  EXPECT_FALSE(fs::exists(dir.path() / "x.png"));
}

// ---- The clipboard copy --------------------------------------------------------

class RecordingClipboard : public shell::ImageClipboard {
 public:
  std::vector<shell::RgbaImage> images;
  // When set, put_image fails with this text.
  std::optional<std::string> refuse;
  Status put_image(const shell::RgbaImage& image) override {
    if (refuse) return fail(AppError::storage(*refuse));
    // Stores a copy, so the pixels can be examined after the caller has released its image. A
    // refused image is not recorded.
    images.push_back(image);
    return {};
  }
};

// The cases mix upper and lower case extensions, different channel counts and an animation, which
// arrives as one image of the animation's size.
TEST(CoverClipboard, DecodesByExtensionToRgba) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t w, h;
  };
  const Case cases[] = {
      {"a.png", fixtures::encode_png(37, 23, 3), 37, 23},
      {"b.PNG", fixtures::encode_png(20, 16, 1), 20, 16},
      {"c.jpg", fixtures::encode_jpeg(33, 17), 33, 17},
      {"d.JPEG", fixtures::encode_jpeg(16, 40, true), 16, 40},
      {"e.webp", fixtures::encode_webp(50, 21, true), 50, 21},
      {"f.webp", fixtures::encode_webp_animation(24, 18), 24, 18},
  };
  for (const auto& c : cases) {
    test::write_bytes(dir.path() / c.name, c.bytes);
    RecordingClipboard clipboard;
    auto copied = copy_cover_image_to_clipboard(dir.path() / c.name, clipboard);
    ASSERT_TRUE(copied) << c.name << ": " << copied.error().message;
    ASSERT_EQ(clipboard.images.size(), 1u);
    EXPECT_EQ(clipboard.images[0].width, c.w) << c.name;
    EXPECT_EQ(clipboard.images[0].height, c.h) << c.name;
    // Four bytes per pixel with no padding between rows, whatever the source held: 37 by 23 gives
    // 3404 bytes.
    EXPECT_EQ(clipboard.images[0].pixels.size(), std::size_t(c.w) * c.h * 4) << c.name;
  }

  // Opaque grey PNG: every pixel keeps its value, alpha 255.
  test::write_bytes(dir.path() / "grey.png", fixtures::encode_png(16, 16, 1));
  RecordingClipboard clipboard;
  ASSERT_TRUE(copy_cover_image_to_clipboard(dir.path() / "grey.png", clipboard));
  const auto& px = clipboard.images[0].pixels;
  // One step per pixel. Equal red, green and blue are what a grey source must give.
  for (std::size_t i = 0; i < px.size(); i += 4) {
    ASSERT_EQ(px[i], px[i + 1]);
    ASSERT_EQ(px[i], px[i + 2]);
    ASSERT_EQ(px[i + 3], 255);
  }
}

// The extension picks the decoder: PNG bytes named .jpg fail, and .gif fails although its bytes
// are a valid PNG. The FIFO has no writer, so it must be refused without waiting.
TEST(CoverClipboard, Failures) {
  TempDir dir;
  test::write_bytes(dir.path() / "png-named.jpg", fixtures::encode_png(20, 20));
  test::write_bytes(dir.path() / "cover.gif", fixtures::encode_png(20, 20));
  test::write_bytes(dir.path() / "ok.png", fixtures::encode_png(20, 20));
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.png").c_str(), 0600), 0);

  struct Case {
    std::string file;
    AppErrorKind kind;
    std::string prefix;  // followed by the decoder's text, or the whole message when exact
    bool exact = false;
  };
  const Case cases[] = {
      {"gone.png", AppErrorKind::NotFound, "本地封面原图不存在：" + (dir.path() / "gone.png").string(), true},
      {"png-named.jpg", AppErrorKind::Storage, "解码封面图像失败："},
      {"cover.gif", AppErrorKind::Storage, "解码封面图像失败："},
      {"pipe.png", AppErrorKind::Storage, "解码封面图像失败："},
  };
  for (const auto& c : cases) {
    RecordingClipboard clipboard;
    auto r = copy_cover_image_to_clipboard(dir.path() / c.file, clipboard);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().kind, c.kind) << c.file;
    if (c.exact) {
      EXPECT_EQ(r.error().message, c.prefix);
    } else {
      EXPECT_TRUE(r.error().message.starts_with(c.prefix)) << c.file << ": " << r.error().message;
      // Longer than the prefix alone, so the decoder's own text really follows it.
      EXPECT_GT(r.error().message.size(), c.prefix.size()) << c.file;
    }
    EXPECT_TRUE(clipboard.images.empty());
  }
  RecordingClipboard refusing;
  // The clipboard's reason must reach the caller behind the fixed prefix, as the comparison of the
  // whole error below shows.
  refusing.refuse = "no owner";
  auto r = copy_cover_image_to_clipboard(dir.path() / "ok.png", refusing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::storage("写入系统剪贴板失败：no owner"));
}

// ---- The drag hand-off ----------------------------------------------------------

class ScriptedDragSource : public shell::FileDragSource {
 public:
  // Filled before a refusal is returned, so a refused attempt is recorded too. This differs from
  // RecordingClipboard.
  std::vector<fs::path> started;
  std::optional<std::string> refuse;
  Status start_file_drag(const fs::path& file) override {
    started.push_back(file);
    if (refuse) return fail(AppError::storage(*refuse));
    return {};
  }
};

TEST(CoverDrag, HandOffAndOutcomes) {
  TempDir dir;
  test::write_bytes(dir.path() / "cover.png", fixtures::encode_png(20, 20));
  // The "." part makes this path differ from its canonical form, so the check on started shows
  // that the drag source gets the canonical one.
  const fs::path written_as = dir.path() / "." / "cover.png";
  const fs::path canonical = fs::canonical(written_as);

  // In place (the UI thread): the outcome is already in the slot.
  UiThreadRunner in_place = [](std::function<void()> task) -> Status {
    task();
    return {};
  };
  // Posted to another thread that runs it later.
  std::vector<std::thread> threads;
  UiThreadRunner posted = [&](std::function<void()> task) -> Status {
    // The task is moved into the thread's own closure, because the parameter is gone once this
    // runner returns. The threads are joined in the case loop.
    threads.emplace_back([task = std::move(task)] { task(); });
    return {};
  };
  // Accepts the task and destroys it without running it. The hand-off then counts as a success
  // although no drag has started.
  UiThreadRunner dropped = [](std::function<void()>) -> Status { return {}; };
  // Refuses the task itself. This failure carries a different prefix from a refusal by the drag
  // source.
  UiThreadRunner closed = [](std::function<void()>) -> Status {
    return fail(AppError::storage("the shell has ended"));
  };

  struct Case {
    const char* name;
    UiThreadRunner* runner;
    std::optional<std::string> refuse;
    std::optional<AppError> expected;
    // Whether the drag source is reached, which is also true when it refuses.
    bool starts;
  };
  const Case cases[] = {
      {"in place", &in_place, std::nullopt, std::nullopt, true},
      {"posted", &posted, std::nullopt, std::nullopt, true},
      {"refused by the drag source", &in_place, "no pointer", AppError::storage("系统原生文件拖拽失败：no pointer"),
       true},
      {"refused, posted", &posted, "no pointer", AppError::storage("系统原生文件拖拽失败：no pointer"), true},
      {"task dropped without running", &dropped, std::nullopt, std::nullopt, false},
      {"cannot be handed over", &closed, std::nullopt,
       AppError::storage("启动系统原生文件拖拽失败：the shell has ended"), false},
  };
  for (const auto& c : cases) {
    // Shared ownership lets a task on another thread hold the source as well.
    auto source = std::make_shared<ScriptedDragSource>();
    source->refuse = c.refuse;
    // The posted refusal is expected in this return value, before the threads are joined below, so
    // the call has to wait for the outcome of the task.
    auto r = begin_cover_drag(*c.runner, source, written_as);
    // Joined before started is read, since a posted task writes it on its own thread. A thread
    // object destroyed while still joinable would end the process.
    for (auto& t : threads) t.join();
    threads.clear();
    if (c.expected) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.expected) << c.name;
    } else {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message;
    }
    if (c.starts) {
      ASSERT_EQ(source->started.size(), 1u) << c.name;
      EXPECT_EQ(source->started[0], canonical) << c.name;
    } else {
      EXPECT_TRUE(source->started.empty()) << c.name;
    }
  }

  // A missing file is reported as not found before the drag source is touched, although this
  // runner would have run a task at once.
  auto source = std::make_shared<ScriptedDragSource>();
  auto r = begin_cover_drag(in_place, source, dir.path() / "gone.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::not_found("找不到待拖拽的封面文件：" + (dir.path() / "gone.png").string()));
  EXPECT_TRUE(source->started.empty());
}

}  // namespace
}  // namespace vantoro
