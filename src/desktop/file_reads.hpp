#pragma once
// Reading files that the user dropped or picked, and the cover export copy.
//
// A dropped or picked file is read only when it is a regular file (it is
// opened without blocking, so a FIFO or a device never stalls the caller) and
// only up to the image size limit plus one byte, so that a huge file costs no
// more than the image check needs to refuse it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

#include "error/app_error.hpp"

namespace vantoro {

struct FileReadFailure {
  bool not_regular = false;  // opened, but not a regular file
  std::error_code error;     // otherwise: the system's failure
};

// At most `max_bytes` bytes of a regular file (the whole file when shorter).
std::expected<std::vector<std::uint8_t>, FileReadFailure> read_regular_file(const std::filesystem::path& path,
                                                                            std::size_t max_bytes);

// An image file to import: at most kMaxImageBytes + 1 bytes. A file that is
// not a regular file is refused with the image check's "图片文件为空或已损坏"
// (Validation); a file that cannot be opened or read with Storage and the
// system's text.
Result<std::vector<std::uint8_t>> read_import_image_file(const std::filesystem::path& path);

}  // namespace vantoro
