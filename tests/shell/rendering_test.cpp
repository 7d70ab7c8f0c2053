/*
 * Checks the choice between default and CPU rendering, and the reading of the facts it rests on.
 * The choice is fed hand-built machine descriptions. The reader is pointed at a temp folder
 * holding ordinary files named like device nodes, and at a lookup backed by a map, so the host's
 * own devices and variables play no part.
 */
#include "shell/rendering.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace vantoro::shell {
namespace {

namespace fs = std::filesystem;

// A renderer that is already chosen outranks both other facts. Without one, either a missing
// render node or forced software OpenGL is enough for Cpu.
TEST(ChooseRendering, CpuOnlyWithoutAUsableGpuAndWithoutAChoiceMade) {
  struct Case {
    const char* what;
    GraphicsMachine machine;
    Rendering expected;
  };
  const Case cases[] = {
      {"a render node", {.has_render_node = true}, Rendering::Default},
      {"no render node", {.has_render_node = false}, Rendering::Cpu},
      {"a render node, software OpenGL forced", {.has_render_node = true, .software_gl_forced = true}, Rendering::Cpu},
      {"no render node, renderer already chosen", {.has_render_node = false, .renderer_chosen = true},
       Rendering::Default},
      {"software OpenGL, renderer already chosen",
       {.has_render_node = true, .software_gl_forced = true, .renderer_chosen = true},
       Rendering::Default},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_rendering(c.machine), c.expected) << c.what;
}

class ReadGraphicsMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantoro-dri-XXXXXX";
    dri_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dri_); }
  // The mode is set by chmod after creation, because the mode a new file gets from the stream
  // depends on the umask.
  void node(const std::string& name, mode_t mode = 0660) {
    std::ofstream(dri_ / name) << "";
    ::chmod((dri_ / name).c_str(), mode);
  }
  GraphicsMachine read(std::map<std::string, std::string> env = {}) {
    // The lambda owns the map, so the returned pointers stay valid while it lives. An absent name
    // gives null, as getenv does.
    return read_graphics_machine(dri_, [env = std::move(env)](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
  }
  fs::path dri_;
};

TEST_F(ReadGraphicsMachine, OnlyARenderNodeThisUserMayOpenCounts) {
  EXPECT_FALSE(read().has_render_node);  // empty folder
  node("card0");                         // a display node is no render node
  EXPECT_FALSE(read().has_render_node);
  if (::geteuid() != 0) {  // root opens anything
    node("renderD128", 0);
    EXPECT_FALSE(read().has_render_node);
  }
  // The unreadable renderD128 is still there for a non-root user, so one closed node must not hide
  // a usable one.
  node("renderD129");
  EXPECT_TRUE(read().has_render_node);
  EXPECT_FALSE(read_graphics_machine(dri_ / "missing", [](const char*) -> const char* { return nullptr; })
                   .has_render_node);
}

TEST_F(ReadGraphicsMachine, Environment) {
  EXPECT_FALSE(read().software_gl_forced);
  EXPECT_FALSE(read().renderer_chosen);
  EXPECT_TRUE(read({{"LIBGL_ALWAYS_SOFTWARE", "1"}}).software_gl_forced);
  EXPECT_TRUE(read({{"LIBGL_ALWAYS_SOFTWARE", "true"}}).software_gl_forced);
  EXPECT_FALSE(read({{"LIBGL_ALWAYS_SOFTWARE", "0"}}).software_gl_forced);
  EXPECT_FALSE(read({{"LIBGL_ALWAYS_SOFTWARE", ""}}).software_gl_forced);
  // Here being set is what counts, even to "0", whereas "0" or an empty value leaves
  // LIBGL_ALWAYS_SOFTWARE off.
  EXPECT_TRUE(read({{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}}).renderer_chosen);
}

}  // namespace
}  // namespace vantoro::shell
