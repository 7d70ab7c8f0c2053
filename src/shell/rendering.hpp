#pragma once
// How the web view paints. WebKitGTK paints and composites the page with
// OpenGL by default. On a machine without a GPU that OpenGL is Mesa's software
// rasteriser (llvmpipe), and the studio's first frame alone then takes seconds;
// there the web process paints with WebKit's own CPU renderer instead, which
// takes a fraction of that. A machine with a GPU keeps the default.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantoro::shell {

// What the choice depends on.
struct GraphicsMachine {
  // A DRM render node (/dev/dri/renderD*) that this user may open: a GPU
  // driver that OpenGL can use.
  bool has_render_node = false;
  // LIBGL_ALWAYS_SOFTWARE is set (to anything but "0" or "false"): OpenGL
  // runs on the software rasteriser even where there is a GPU.
  bool software_gl_forced = false;
  // WEBKIT_SKIA_ENABLE_CPU_RENDERING is already set (either way): the
  // person who started the program chose, and the choice stands.
  bool renderer_chosen = false;
};

enum class Rendering {
  Default,  // WebKit's default (GPU), or what the environment already chose
  Cpu,      // WebKit's CPU renderer
};

Rendering choose_rendering(const GraphicsMachine& machine);

// Reads the machine: the render nodes in `dri_dir`, and the variables through
// `getenv` (std::getenv when empty).
GraphicsMachine read_graphics_machine(const std::filesystem::path& dri_dir = "/dev/dri",
                                      const std::function<const char*(const char*)>& getenv = {});

// Makes the choice for the web processes started from now on (their
// environment is this process's): call before the web context is made.
void apply_rendering(Rendering rendering);

}  // namespace vantoro::shell
