/*
 * Takes a cover file out of the application by copying it to a chosen path, putting its pixels on
 * the clipboard or starting a file drag. The copy goes through a temporary file, so the
 * destination name never shows a half-written file. The clipboard path decodes the image first.
 * The drag is started by a task given to the UI thread runner, while the caller waits on a
 * one-message channel for its outcome.
 */
#include "desktop/cover_out.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "desktop/clipboard_image.hpp"
#include "support/ids.hpp"
#include "support/paths.hpp"
#include "workspace/files/managed_files.hpp"

namespace vantoro {

namespace fs = std::filesystem;

namespace {

// Writes the whole source into the open file `out`.
Status copy_bytes(int in, int out) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(app_error_from_errno(errno));
    }
    if (n == 0) return {};
    const char* p = buffer.data();
    // A write may take fewer bytes than asked: if 600 of 1000 are written, p moves on by 600 and
    // the loop repeats for the other 400.
    while (n > 0) {
      ssize_t w = ::write(out, p, static_cast<std::size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(app_error_from_errno(errno));
      }
      p += w;
      n -= w;
    }
  }
}

}  // namespace

Result<std::string> copy_cover_original_to(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  if (!fs::exists(source, ec)) return fail(AppError::not_found(std::string(kExportSourceMissingMessage)));

  const fs::path parent = destination.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return fail(app_error_from_io_error(ec));
  }

  // Saving the source onto itself: the file is already there, byte for byte.
  if (fs::equivalent(source, destination, ec) && !ec) return stored_path_text(destination);

  // Without O_NONBLOCK, opening a named pipe would hang until a writer appears. The type is then
  // checked on the open descriptor, so the file checked is the file read, and the flag is cleared
  // again for the copy.
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0)
    return fail(errno == ENOENT ? AppError::not_found(std::string(kExportSourceMissingMessage))
                                : app_error_from_errno(errno));
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } in_closer{in};
  struct stat st {};
  if (::fstat(in, &st) != 0) return fail(app_error_from_errno(errno));
  if (!S_ISREG(st.st_mode)) return fail(AppError::not_found(std::string(kExportSourceMissingMessage)));
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);

  // A temporary file beside the destination, renamed over it when complete.
  const fs::path folder = parent.empty() ? fs::path(".") : parent;
  // Staying in the destination's folder keeps the rename within one file system, where it replaces
  // the target in a single step. The random name and O_EXCL keep the copy from writing into an
  // existing file.
  fs::path temp = folder / (".vantoro-export-" + uuid_v4_hex() + ".part");
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) return fail(app_error_from_errno(errno));
  // Removes the temporary file on every early return; done is set only once the rename has
  // succeeded.
  struct Cleanup {
    fs::path path;
    int fd;
    bool done = false;
    ~Cleanup() {
      if (fd >= 0) ::close(fd);
      if (!done) ::unlink(path.c_str());
    }
  } cleanup{temp, out};

  if (auto copied = copy_bytes(in, out); !copied) return fail(std::move(copied.error()));
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (::fsync(out) != 0) return fail(app_error_from_errno(errno));
  const int closed = ::close(out);
  // Cleared even when close failed, because the descriptor must not be closed a second time by the
  // destructor.
  cleanup.fd = -1;
  if (closed != 0) return fail(app_error_from_errno(errno));
  if (::rename(temp.c_str(), destination.c_str()) != 0) return fail(app_error_from_errno(errno));
  cleanup.done = true;
  return stored_path_text(destination);
}

Status copy_cover_image_to_clipboard(const fs::path& path, shell::ImageClipboard& clipboard) {
  std::error_code ec;
  // Checked ahead of decoding so that a missing file is reported as not found and not as a
  // decoding error.
  if (!fs::exists(path, ec)) {
    return fail(AppError::not_found(std::string(kClipboardSourceMissingPrefix) + stored_path_text(path)));
  }
  auto image = decode_image_file_rgba(path);
  if (!image) return fail(AppError::storage(std::string(kClipboardDecodePrefix) + image.error()));
  if (auto put = clipboard.put_image(*image); !put) {
    return fail(AppError::storage(std::string(kClipboardWritePrefix) + put.error().message));
  }
  return {};
}

namespace {

// A channel with room for exactly one message: the drag's outcome (none for
// success, else an error text). The sending side closes it when it goes away.
struct DragChannel {
  std::mutex mutex;
  std::condition_variable ready;
  // The outer optional says whether a message has arrived, the inner one whether it carries an
  // error text. The mutex guards this and closed.
  std::optional<std::optional<std::string>> outcome;
  bool closed = false;
};

class DragSender {
 public:
  explicit DragSender(std::shared_ptr<DragChannel> channel) : channel_(std::move(channel)) {}
  DragSender(DragSender&& other) noexcept = default;
  DragSender(const DragSender&) = delete;
  ~DragSender() {
    // A moved-from sender has a null channel and must not close it; only the last holder does.
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->closed = true;
    channel_->ready.notify_all();
  }
  void send(std::optional<std::string> outcome) {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    if (!channel_->outcome) channel_->outcome = std::move(outcome);
    channel_->ready.notify_all();
  }

 private:
  std::shared_ptr<DragChannel> channel_;
};

}  // namespace

// Blocks until the task has reported or been dropped. If the runner queues work for the UI thread,
// a call from that same thread would wait forever.
Status begin_cover_drag(const UiThreadRunner& run_on_ui_thread, std::shared_ptr<shell::FileDragSource> source,
                        const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(AppError::not_found(std::string(kDragFileMissingPrefix) + stored_path_text(path)));

  auto channel = std::make_shared<DragChannel>();
  // The task owns the sending end, the drag source and the path; when it is
  // dropped without running, the channel closes.
  auto sender = std::make_shared<DragSender>(channel);
  auto task = [sender, source = std::move(source), canonical]() mutable {
    auto started = source->start_file_drag(canonical);
    sender->send(started ? std::nullopt : std::optional<std::string>(started.error().message));
    sender.reset();
    source.reset();
  };
  auto posted = run_on_ui_thread(std::move(task));
  // Drops the caller's own share, leaving the task as the sole owner. If it were kept, a task
  // discarded unrun would never close the channel and the wait below would not end.
  sender.reset();
  if (!posted) return fail(AppError::storage(std::string(kDragHandOffPrefix) + posted.error().message));

  std::unique_lock lock(channel->mutex);
  // The condition is tested before sleeping, so an outcome sent before this point is not missed.
  channel->ready.wait(lock, [&] { return channel->outcome.has_value() || channel->closed; });
  if (channel->outcome && *channel->outcome) {
    return fail(AppError::storage(std::string(kDragFailedPrefix) + **channel->outcome));
  }
  return {};
}

}  // namespace vantoro
