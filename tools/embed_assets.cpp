// Build step: compresses the page's build output and the builtin folder into
// a C++ source holding the embedded asset table.
//
//   embed_assets --output <file.cpp> --page <dir> [--builtin <dir>] [--function <name>]
//
// The table is answered by `const EmbeddedAssets& vantoro::context::<name>()`
// (default `embedded_assets`).
// Every regular file below --page becomes "/" + its relative path; every file
// below --builtin becomes "/builtin/" + its relative path. Names beginning with
// a dot are skipped. A path that both folders provide must have identical
// bytes in both (the page build copies public/ into its output). Text files
// are compressed at the highest Brotli quality, the rest at a fast one (images
// are already compressed; the encoder then keeps their bytes in stored blocks).
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Input {
  std::string bytes;
  fs::path source;
};

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return static_cast<bool>(in) || in.eof();
}

bool is_text(const std::string& key) {
  static const char* kText[] = {".html", ".htm", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map"};
  for (const char* ext : kText) {
    std::string e(ext);
    if (key.size() >= e.size() && key.compare(key.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

bool collect(const fs::path& root, const std::string& prefix, std::map<std::string, Input>& out) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::cerr << "embed_assets: not a folder: " << root << "\n";
    return false;
  }
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.filename().string().starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(p, root).generic_string();
    std::string key = prefix + rel;
    Input in;
    in.source = p;
    if (!read_file(p, in.bytes)) {
      std::cerr << "embed_assets: cannot read " << p << "\n";
      return false;
    }
    auto found = out.find(key);
    if (found != out.end()) {
      if (found->second.bytes != in.bytes) {
        std::cerr << "embed_assets: " << key << " differs between " << found->second.source << " and " << p << "\n";
        return false;
      }
      continue;
    }
    out.emplace(key, std::move(in));
  }
  if (ec) {
    std::cerr << "embed_assets: cannot list " << root << ": " << ec.message() << "\n";
    return false;
  }
  return true;
}

bool compress(const std::string& key, const std::string& raw, std::string& out) {
  int quality = is_text(key) ? BROTLI_MAX_QUALITY : 4;
  std::size_t cap = BrotliEncoderMaxCompressedSize(raw.size());
  if (cap == 0) cap = raw.size() + 1024;
  out.resize(cap);
  std::size_t size = cap;
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::cerr << "embed_assets: cannot compress " << key << "\n";
    return false;
  }
  out.resize(size);
  return true;
}

void write_literal(std::ostream& os, const std::string& bytes) {
  os << "\"";
  std::size_t col = 0;
  for (unsigned char c : bytes) {
    if (col >= 100) {
      os << "\"\n    \"";
      col = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      os << static_cast<char>(c);
      col += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      os << buf;
      col += 4;
    }
  }
  os << "\"";
}

std::string escape_key(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path output, page, builtin;
  std::string function = "embedded_assets";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--output")
      output = argv[i + 1];
    else if (flag == "--page")
      page = argv[i + 1];
    else if (flag == "--builtin")
      builtin = argv[i + 1];
    else if (flag == "--function")
      function = argv[i + 1];
    else {
      std::cerr << "embed_assets: unknown option " << flag << "\n";
      return 2;
    }
  }
  if (output.empty() || page.empty()) {
    std::cerr << "usage: embed_assets --output <file.cpp> --page <dir> [--builtin <dir>]\n";
    return 2;
  }
  std::map<std::string, Input> files;
  if (!collect(page, "/", files)) return 1;
  if (!builtin.empty() && !collect(builtin, "/builtin/", files)) return 1;

  std::ostringstream os;
  os << "// Generated by tools/embed_assets; do not edit.\n"
     << "#include \"context/embedded_assets.hpp\"\n\n"
     << "namespace vantoro::context {\nnamespace {\n\n";
  std::vector<std::string> html_pages;
  std::size_t index = 0;
  std::vector<std::pair<std::string, std::size_t>> sizes;
  for (const auto& [key, in] : files) {
    std::string packed;
    if (!compress(key, in.bytes, packed)) return 1;
    os << "// " << escape_key(key) << "\nconstexpr char kAsset" << index << "[] =\n    ";
    write_literal(os, packed);
    os << ";\n";
    sizes.emplace_back(key, packed.size());
    if (key.ends_with(".html")) html_pages.push_back(key);
    ++index;
  }
  os << "\nconstexpr EmbeddedAsset kEntries[] = {\n";
  index = 0;
  for (const auto& [key, in] : files) {
    os << "    {\"" << escape_key(key) << "\", {kAsset" << index << ", " << sizes[index].second << "}, "
       << in.bytes.size() << "},\n";
    ++index;
  }
  if (files.empty()) os << "    {\"\", {}, 0},\n";
  os << "};\n\n}  // namespace\n\n"
     << "const EmbeddedAssets& " << function << "() {\n"
     << "  static const EmbeddedAssets assets{\n"
     << "      EmbeddedAssetTable(std::span<const EmbeddedAsset>(kEntries, " << files.size() << ")),\n"
     << "      {},\n      {";
  for (const auto& page_key : html_pages) os << "{\"" << escape_key(page_key) << "\", {}}, ";
  os << "}};\n  return assets;\n}\n\n}  // namespace vantoro::context\n";

  std::string text = os.str();
  std::string old;
  if (read_file(output, old) && old == text) return 0;
  fs::create_directories(output.parent_path());
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::cerr << "embed_assets: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
