/*
 * Reads a bounded part of a regular file through one descriptor. read_regular_file opens, checks
 * the type and then reads up to the limit; read_import_image_file sets the image limit and turns
 * failures into application errors.
 */
#include "desktop/file_reads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "workspace/files/image_check.hpp"

namespace vantoro {

std::expected<std::vector<std::uint8_t>, FileReadFailure> read_regular_file(const std::filesystem::path& path,
                                                                            std::size_t max_bytes) {
  auto sys = [](int err) {
    return std::unexpected(FileReadFailure{false, std::error_code(err, std::generic_category())});
  };
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return sys(errno);
  // Closes the descriptor on every return below. The error value is built before this runs, so
  // close() cannot overwrite the errno being reported.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so the type belongs to the very file that is read.
  if (::fstat(fd, &st) != 0) return sys(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileReadFailure{true, {}});
  // Regular files never block; reading is plain from here on.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  std::vector<std::uint8_t> bytes;
  // The size merely guides the reservation; the loop runs to end of file or limit, even if the
  // file changes meanwhile.
  const std::size_t hint = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  bytes.reserve(std::min(hint, max_bytes));
  std::uint8_t chunk[64 * 1024];
  while (bytes.size() < max_bytes) {
    // A limit of 70000 asks for 65536 bytes, then at most 4464.
    const std::size_t want = std::min(sizeof chunk, max_bytes - bytes.size());
    const ssize_t n = ::read(fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys(errno);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

Result<std::vector<std::uint8_t>> read_import_image_file(const std::filesystem::path& path) {
  // The extra byte lets an oversized file be told from one exactly at the limit.
  auto bytes = read_regular_file(path, kMaxImageBytes + 1);
  if (bytes) return std::move(*bytes);
  if (bytes.error().not_regular) return fail(AppError::validation(std::string(kImageEmptyOrDamagedMessage)));
  return fail(app_error_from_io_error(bytes.error().error));
}

}  // namespace vantoro
