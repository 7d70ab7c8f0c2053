#pragma once
// Decoding a cover file to 8-bit RGBA for the clipboard. The format is taken
// from the file's extension (png; jpg or jpeg; webp; letter case ignored) and
// the whole picture is decoded, under the decoder budget of the image check
// (width × height × 4 at most 512 MiB). Only a regular file is opened.
#include <filesystem>
#include <string>

#include "shell/clipboard.hpp"

namespace vantoro {

// The picture, or the decoder's (or the file system's) error text.
std::expected<shell::RgbaImage, std::string> decode_image_file_rgba(const std::filesystem::path& path);

}  // namespace vantoro
