// The fixed failure texts of the core operations, and the poisoned lock
// refusing every one of them.
#include <gtest/gtest.h>

#include <functional>

#include "store_fixture.hpp"

namespace vantoro {
namespace {

class CoreErrors : public test::StoreFixture {};

using Op = std::function<AppError(WorkspaceStore&)>;

// Reduces results of different value types to a plain AppError, so that all operations fit one
// table. An unexpected success is recorded as a test failure and yields a default AppError, which
// lets the loop go on.
template <typename R>
AppError error_of(const R& r) {
  EXPECT_FALSE(r.has_value());
  return r.has_value() ? AppError{} : r.error();
}

TEST_F(CoreErrors, FixedTexts) {
  add_project("p");
  AppSettings export_on;
  export_on.auto_export_enabled = true;
  // A lone ideographic space: the string is not empty, yet it must be refused as if no folder had
  // been chosen.
  export_on.auto_export_dir = "\u3000";
  // None of the ids exist. Reading and updating a missing card give different texts, so each
  // operation has its own row.
  const std::vector<std::pair<Op, AppError>> cases = {
      {[](WorkspaceStore& s) { return error_of(s.get_generator_card("gen_x")); },
       AppError::not_found("生成器卡不存在")},
      {[](WorkspaceStore& s) { return error_of(s.update_generator_card("gen_x", "w", {}, true)); },
       AppError::not_found("未找到该生成器卡")},
      {[](WorkspaceStore& s) { return error_of(s.set_default_persona("per_x")); },
       AppError::not_found("未找到该出镜人像")},
      {[&](WorkspaceStore& s) { return error_of(s.save_app_settings(export_on)); },
       AppError::validation("开启自动同步导出前，请先选择一个有效的本地导出文件夹")},
  };
  for (const auto& [op, want] : cases) EXPECT_EQ(op(*store), want);
}

TEST_F(CoreErrors, PoisonedLockRefusesEveryOperation) {
  add_project("p");
  const auto png = test::make_png(16, 16);
  std::vector<std::uint8_t> bytes = png;
  // Many of the ids have no row either. Getting the lock error rather than a not-found one shows
  // that the lock is checked before the lookup.
  const std::vector<Op> ops = {
      [](WorkspaceStore& s) { return error_of(s.load_app_settings()); },
      [](WorkspaceStore& s) { return error_of(s.save_app_settings(AppSettings{})); },
      [](WorkspaceStore& s) { return error_of(s.list_personas()); },
      [&](WorkspaceStore& s) { return error_of(s.add_persona("x", bytes, false)); },
      [](WorkspaceStore& s) { return error_of(s.delete_persona("per_x")); },
      [](WorkspaceStore& s) { return error_of(s.set_default_persona("per_x")); },
      [](WorkspaceStore& s) { return error_of(s.create_generator_card("p", "w", 1.0, 1.0, GeneratorCardParams{})); },
      [](WorkspaceStore& s) { return error_of(s.get_generator_card("g")); },
      [](WorkspaceStore& s) { return error_of(s.update_generator_card("g", "w", {}, false)); },
      [](WorkspaceStore& s) { return error_of(s.delete_generator_card("g")); },
      [](WorkspaceStore& s) { return error_of(s.save_canvas_layout("p", std::nullopt, {})); },
  };
  // Poisoned once for the whole loop: a refused call must not clear the state for the next one.
  poison();
  for (std::size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(ops[i](*store), AppError::storage("SQLite mutex poisoned")) << "operation " << i;
  }
  // Looks at the disk, not the database: a persona's image file must not be written before the
  // lock is obtained.
  EXPECT_EQ(files_in(store->personas_dir()), 0u) << "nothing written by a refused addition";
}

}  // namespace
}  // namespace vantoro
