/*
 * Turns stored path texts into checked files on disk, and names, writes and removes the images
 * behind them. An upload runs through save_upload_image_in: the bytes are validated,
 * write_managed_image puts them in the uploads folder, and the guard it returns is told to keep
 * the file before the path text is answered. Reading goes through resolve_asset_path_in, which
 * compares canonical paths on both sides. Removal goes through remove_file_if_exists, which the
 * quiet variants wrap.
 */
#include "workspace/files/managed_files.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include "support/ids.hpp"
#include "support/text.hpp"
#include "workspace/core/store.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vantoro {
namespace fs = std::filesystem;

namespace {

// Fails when the path does not exist, so callers also use it as their existence test. On success
// `out` holds no symlinks or dot parts, which the containment tests rely on.
bool canonical_of(const fs::path& p, fs::path& out) {
  std::error_code ec;
  out = fs::canonical(p, ec);
  return !ec;
}

}  // namespace

// ----- Names and path texts ------------------------------------------------

bool is_builtin_stored_path(std::string_view path) { return path.starts_with(kBuiltinPathPrefix); }

std::string managed_file_name(std::string_view stem, std::string_view ext) {
  std::string name(stem);
  name += '.';
  name += ext;
  return name;
}

std::string new_upload_file_name(std::string_view ext) { return managed_file_name("img_" + uuid_v4_hex(), ext); }

std::string new_cover_file_name(std::string_view ext) { return managed_file_name("cover_" + uuid_v4_hex(), ext); }

// ----- Export file names ---------------------------------------------------

std::string sanitize_file_stem(std::string_view title) {
  // Trimming comes first so that leading blanks do not use up the 36 characters.
  const std::string cut = cut_chars(trim_view(title), 36);
  std::string out;
  out.reserve(cut.size());
  bool only_underscores = true;
  for (std::size_t i = 0; i < cut.size(); ++i) {
    char c = cut[i];
    // A control character (U+0000 to U+001F, U+007F to U+009F) never reaches
    // a file name: a NUL would cut the name short, the others make names
    // that look alike. The C1 ones are two bytes in UTF-8 and become one "_".
    const auto byte = static_cast<unsigned char>(c);
    // The 0 used when no byte follows lies outside 0x80 to 0x9F, so a 0xC2 at the very end is
    // copied unchanged.
    const auto next = i + 1 < cut.size() ? static_cast<unsigned char>(cut[i + 1]) : 0u;
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      ++i;
      c = '_';
    } else if (byte < 0x20 || byte == 0x7F) {
      c = '_';
    }
    switch (c) {
      case '"':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|':
        c = '_';
        break;
      default:
        break;
    }
    if (c != '_') only_underscores = false;
    out.push_back(c);
  }
  if (only_underscores) return std::string(kDefaultFileStem);  // the empty text included
  return out;
}

std::string build_result_file_name(std::string_view title, std::string_view aspect_ratio, std::int64_t number,
                                   std::string_view ext) {
  std::string name = sanitize_file_stem(title);
  name += '_';
  for (char c : aspect_ratio) name += (c == ':') ? 'x' : c;
  name += '_';
  // Negating in unsigned arithmetic keeps the smallest int64 value defined, where a signed
  // negation would overflow.
  const std::uint64_t magnitude =
      number < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
  char digits[8];
  // The remainder has at most six digits, so with the terminating NUL it fits the buffer. For
  // example, -1234567 gives "234567" and 42 gives "000042".
  std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(magnitude % 1'000'000));
  name += digits;
  name += '.';
  // Accepts an extension with or without its dot and in either case: " .JPEG" ends as "jpg".
  std::string_view e = trim_view(ext);
  while (e.starts_with('.')) e.remove_prefix(1);
  const std::string lower = ascii_lower(e);
  if (lower == "jpeg" || lower == "jpg") {
    name += "jpg";
  } else if (lower == "webp") {
    name += "webp";
  } else {
    name += "png";
  }
  return name;
}

// ----- Resolving paths -----------------------------------------------------

Result<fs::path> resolve_asset_path_in(const fs::path& data_root, std::string_view path,
                                       const fs::path& builtin_asset_dir) {
  const std::string_view trimmed = trim_view(path);
  if (trimmed.empty()) return fail(AppError::validation(std::string(kEmptyImagePathMessage)));

  if (trimmed.starts_with("/builtin/") || trimmed.starts_with("builtin/")) {
    std::string_view rest = trimmed;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    // The test is on plain text, so even a harmless name such as "a..b.png" is refused. It runs
    // before the file system is touched.
    if (rest.find("..") != std::string_view::npos || rest.find('\\') != std::string_view::npos) {
      return fail(AppError::validation(std::string(kBadBuiltinPathMessage)));
    }
    // `rest` has lost its leading slashes but still starts with "builtin/". With a slash left, the
    // join would treat it as absolute and drop builtin_asset_dir.
    const fs::path joined = builtin_asset_dir / path_from_stored_text(rest);
    fs::path file;
    if (!canonical_of(joined, file)) {
      return fail(AppError::not_found(std::string(kBuiltinFileMissingPrefix) + stored_path_text(joined)));
    }
    fs::path folder;
    if (!canonical_of(builtin_asset_dir / "builtin", folder)) {
      return fail(AppError::not_found(std::string(kBuiltinFolderMissingMessage)));
    }
    // The text test above cannot see symlinks. Both paths are resolved here, so a link inside the
    // folder that points elsewhere is refused.
    if (!path_lies_inside(file, folder)) {
      return fail(AppError::validation(std::string(kBuiltinOutOfBoundsMessage)));
    }
    return file;
  }

  fs::path file;
  // A relative text is resolved against the current working directory, not against data_root; the
  // folder loop below then decides whether the result is acceptable.
  if (!canonical_of(path_from_stored_text(trimmed), file)) {
    return fail(AppError::not_found(std::string(kLocalFileMissingPrefix) + std::string(trimmed)));
  }
  for (std::string_view name : kManagedFolderNames) {
    fs::path folder;
    // A managed folder that does not exist yet cannot contain the file, so it is skipped and the
    // others are still tried.
    if (!canonical_of(data_root / name, folder)) continue;
    if (path_lies_inside(file, folder)) return file;
  }
  return fail(AppError::validation(std::string(kOutsideManagedFoldersMessage)));
}

// ----- Writing files -------------------------------------------------------

void WrittenFile::discard() noexcept {
  if (kept_) return;
  // Set before the removal so that the destructor, which calls discard() again, does not delete a
  // file created later at the same path.
  kept_ = true;
  std::error_code ec;
  fs::remove(path_, ec);
}

Status write_file_bytes(const fs::path& file, std::span<const std::uint8_t> bytes) {
#ifdef _WIN32
  std::FILE* f = _wfopen(file.c_str(), L"wb");
  // Returns before the clean-up below, so when opening fails, a file already at that path is not
  // removed.
  if (f == nullptr) return fail(app_error_from_errno(errno));
  const std::size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
  int err = written == bytes.size() ? 0 : (errno != 0 ? errno : EIO);
  // Buffered bytes may reach the disk only in fclose, so a full disk can show up here first. An
  // earlier write error takes precedence.
  if (std::fclose(f) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  if (err != 0) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return fail(app_error_from_errno(err));
  }
  return {};
#else
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(app_error_from_errno(errno));
  int err = 0;
  std::size_t done = 0;
  // write() may accept fewer bytes than asked, so the loop continues from `done`. For 10 bytes
  // with 4 accepted, the next call offers the remaining 6. Empty input skips the loop and leaves
  // an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // No progress without an error would repeat forever, so it is treated as an I/O failure.
    if (n == 0) {
      err = EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) {
    // A file cut short (disk full, I/O error) is never left behind.
    std::error_code ignored;
    fs::remove(file, ignored);
    return fail(app_error_from_errno(err));
  }
  return {};
#endif
}

Result<WrittenFile> write_managed_image(const fs::path& folder, std::string_view stem, const ValidatedImage& image,
                                        std::span<const std::uint8_t> bytes) {
  fs::path file = folder / path_from_stored_text(managed_file_name(stem, image.ext));
  // On failure no guard exists yet; write_file_bytes has already done its own clean-up.
  if (auto st = write_file_bytes(file, bytes); !st) return fail(std::move(st.error()));
  return WrittenFile(std::move(file));
}

Result<std::string> save_upload_image_in(const fs::path& data_root, std::span<const std::uint8_t> bytes) {
  auto image = validate_image_bytes(bytes);
  if (!image) return fail(std::move(image.error()));
  // The stem carries no extension, because write_managed_image appends the one found by
  // validation.
  auto file = write_managed_image(data_root / "uploads", "img_" + uuid_v4_hex(), *image, bytes);
  if (!file) return fail(std::move(file.error()));
  // Without this the guard would delete the upload on return, since the caller receives only a
  // text.
  file->keep();
  return file->stored_text();
}

// ----- Clean-up ------------------------------------------------------------

void remove_file_quietly(std::string_view stored_path) noexcept {
  // An exception leaving a noexcept function would end the program, and building the path can
  // throw, for example when memory runs out.
  try {
    (void)remove_file_if_exists(stored_path);
  } catch (...) {
  }
}

void remove_files_quietly(std::span<const std::string> stored_paths) noexcept {
  for (const std::string& p : stored_paths) remove_file_quietly(p);
}

std::error_code remove_file_if_exists(std::string_view stored_path) {
  if (stored_path.empty() || is_builtin_stored_path(stored_path)) return {};
  const fs::path file = path_from_stored_text(stored_path);
  std::error_code ec;
  // Looks at a link itself, not its target, so a dangling link is still removed and a link to a
  // folder loses only the link.
  const fs::file_status status = fs::symlink_status(file, ec);
  // The folder test matters because fs::remove would delete an empty folder. A failed status query
  // is answered as no error.
  if (ec || !fs::exists(status) || fs::is_directory(status)) return {};
  fs::remove(file, ec);
  return ec;
}

// ----- Store members -------------------------------------------------------

Result<fs::path> WorkspaceStore::resolve_asset_path(std::string_view path, const fs::path& builtin_asset_dir) const {
  return resolve_asset_path_in(data_root_, path, builtin_asset_dir);
}

Result<std::string> WorkspaceStore::save_upload_image(std::span<const std::uint8_t> bytes) const {
  return save_upload_image_in(data_root_, bytes);
}

}  // namespace vantoro
