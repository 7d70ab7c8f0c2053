/*
 * Picks the renderer in three steps that pass plain values along: read_graphics_machine gathers
 * the facts, choose_rendering decides from them without touching the system, and apply_rendering
 * writes the decision into the environment.
 */
#include "shell/rendering.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vantoro::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCpuRenderingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

bool truthy(const char* value) {
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0;
}

}  // namespace

Rendering choose_rendering(const GraphicsMachine& machine) {
  if (machine.renderer_chosen) return Rendering::Default;
  if (!machine.has_render_node || machine.software_gl_forced) return Rendering::Cpu;
  return Rendering::Default;
}

GraphicsMachine read_graphics_machine(const fs::path& dri_dir, const std::function<const char*(const char*)>& getenv) {
  auto env = [&](const char* name) { return getenv ? getenv(name) : std::getenv(name); };
  GraphicsMachine machine;
  std::error_code ec;
  // A folder that is missing or unreadable sets `ec`, the loop does not run, and the machine
  // counts as having no render node.
  for (fs::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) {
      machine.has_render_node = true;
      break;
    }
  }
  machine.software_gl_forced = truthy(env("LIBGL_ALWAYS_SOFTWARE"));
  machine.renderer_chosen = env(kCpuRenderingVariable) != nullptr;
  return machine;
}

void apply_rendering(Rendering rendering) {
  // The last argument 0 keeps a value that is already set.
  if (rendering == Rendering::Cpu) ::setenv(kCpuRenderingVariable, "1", 0);
}

}  // namespace vantoro::shell
