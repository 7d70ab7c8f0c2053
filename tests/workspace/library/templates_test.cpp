// Template groups and templates: error texts in their check order, name rules,
// sort order, the two ways of deleting a group, tombstones, file clean-up and
// custom imports.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "library_fixture.hpp"
#include "support/text.hpp"
#include "workspace/files/managed_files.hpp"
#include "workspace/library/library.hpp"

namespace vantoro {
namespace {

class Templates : public test::LibraryStore {
 protected:
  // Creating a group answers the whole library and not the new id, so the id is found by name. The
  // search has to apply the same trim and cut to 24 characters as the store, or a long or padded
  // name would not match. Gives an empty id after a failure.
  std::string add_group(const std::string& name) {
    auto lib = store->create_template_group(name);
    EXPECT_TRUE(lib) << (lib ? "" : lib.error().message);
    if (!lib) return {};
    for (const auto& g : lib->groups) {
      if (g.name == cut_chars(trim(name), 24)) return g.id;
    }
    return {};
  }
  // The pointer leads into lib, so it is good only as long as lib lives. The null answer is used
  // as well: it shows that a deleted group has left the library.
  const TemplateGroup* group(const TemplateLibrary& lib, std::string_view id) {
    for (const auto& g : lib.groups) {
      if (g.id == id) return &g;
    }
    return nullptr;
  }
  // A generator card of the default project whose reference image is `path`.
  void reference(const std::string& path) {
    // Deleting a template spares an image file that a generator card still names, and this sets up
    // such a card. A failed ASSERT here ends just this helper, and the calling test goes on.
    GeneratorCardParams params = default_generator_card_params();
    params.ref_image_source = path;
    ASSERT_TRUE(store->create_generator_card(first_project_id(), "w", std::nullopt, std::nullopt, params));
  }
};

// Cases with two faults at once fix the order of the checks. Those with one fault show the text
// that belongs to it.
TEST_F(Templates, ErrorTextsInTheirCheckOrder) {
  const std::string covers = add_group("covers");
  using Op = std::function<Result<TemplateLibrary>()>;
  struct Case {
    const char* what;
    // The calls are stored as functions so that they run in the loop, after the snapshot and under
    // their own trace. Run while the table is built, they could change rows before the snapshot is
    // taken.
    Op op;
    AppError error;
  };
  const Case cases[] = {
      {"create blank", [&] { return store->create_template_group(" \u3000 "); },
       AppError::validation("请输入分组名称")},
      {"create duplicate, other case, trimmed", [&] { return store->create_template_group("  Covers "); },
       AppError::validation("已存在同名分组「Covers」")},
      {"rename blank", [&] { return store->rename_template_group(covers, "\t"); },
       AppError::validation("分组名称不能为空")},
      // The duplicate name is found before the missing group.
      {"rename missing to a taken name", [&] { return store->rename_template_group("grp_missing", "默认分组"); },
       AppError::validation("已存在同名分组「默认分组」")},
      {"rename missing", [&] { return store->rename_template_group("grp_missing", "新"); },
       AppError::not_found("未找到目标模板分组")},
      {"delete grp_default", [&] { return store->delete_template_group("grp_default", true); },
       AppError::validation("默认分组不可删除（您可以直接重命名、移动或删除该组内的任意模板）")},
      {"delete missing", [&] { return store->delete_template_group("grp_missing", false); },
       AppError::not_found("未找到待删除的模板分组")},
      // The target group is looked up before the template.
      {"move missing to missing", [&] { return store->move_template_item("tpl_missing", "grp_missing"); },
       AppError::not_found("目标分组不存在")},
      {"move missing", [&] { return store->move_template_item("tpl_missing", covers); },
       AppError::not_found("未找到待移动的模板")},
      {"rename template blank", [&] { return store->rename_template_item("tpl_missing", " "); },
       AppError::validation("模板名称不能为空")},
      {"rename template missing", [&] { return store->rename_template_item("tpl_missing", "新"); },
       AppError::not_found("未找到目标模板")},
      {"delete template missing", [&] { return store->delete_template_item("tpl_missing"); },
       AppError::not_found("未找到待删除的模板")},
  };
  const std::string before =
      rows("SELECT * FROM template_groups ORDER BY id") + rows("SELECT * FROM template_items ORDER BY id");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.op();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // Both tables must read as before all the calls, so a refused operation leaves no partial change
  // behind.
  EXPECT_EQ(rows("SELECT * FROM template_groups ORDER BY id") + rows("SELECT * FROM template_items ORDER BY id"),
            before);

  // Another group marked default cannot be deleted either.
  exec("UPDATE template_groups SET is_default = 1 WHERE id = '" + covers + "'");
  // Here the is_default mark is what refuses the deletion, with a shorter message than the one for
  // grp_default. The request to keep the templates does not help.
  auto other_default = store->delete_template_group(covers, false);
  ASSERT_FALSE(other_default);
  EXPECT_EQ(other_default.error(), AppError::validation("默认分组不可删除"));
}

TEST_F(Templates, GroupNamesAndSortOrder) {
  // Names are cut to 24 characters and compared after the cut; only ASCII
  // letters fold.
  const std::string long_name(30, 'n');
  auto lib = store->create_template_group(long_name);
  ASSERT_TRUE(lib) << lib.error().message;
  // The cut gives 24 times N, which equals the stored 24 times n once case is folded; the trailing
  // xyz no longer tells them apart. The message quotes the name after the cut, in the letters just
  // given.
  auto dup = store->create_template_group(std::string(24, 'N') + "xyz");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), AppError::validation("已存在同名分组「" + std::string(24, 'N') + "」"));
  EXPECT_TRUE(store->create_template_group("Ä"));
  EXPECT_TRUE(store->create_template_group("ä"));

  auto now = store->load_template_library();
  ASSERT_TRUE(now);
  // Four groups are the default one and three created here. The refused duplicate added none, and
  // the non-ASCII pair counts as two names.
  ASSERT_EQ(now->groups.size(), 4u);
  EXPECT_EQ(now->groups[0].id, "grp_default");
  EXPECT_EQ(now->groups[1].name, std::string(24, 'n'));
  // The default group holds order 0, so the created groups take 1, 2 and 3.
  EXPECT_EQ(now->groups[1].sort_order, 1);
  EXPECT_EQ(now->groups[2].sort_order, 2);
  EXPECT_EQ(now->groups[3].sort_order, 3);
  EXPECT_TRUE(now->groups[1].id.starts_with("grp_"));

  // The next order is one above the largest.
  exec("UPDATE template_groups SET sort_order = 5 WHERE name = 'ä'");
  auto next = store->create_template_group("next");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->groups.back().name, "next");
  // The largest order is now 5, which gives 6. Counting the four groups instead would give 4 and
  // put the new group ahead of an existing one.
  EXPECT_EQ(next->groups.back().sort_order, 6);

  // A group may take its own name in other letters; the default group may be renamed.
  auto self = store->rename_template_group(now->groups[1].id, std::string(24, 'N'));
  // The name differs from the stored one only in case, so the duplicate check has to leave out the
  // group being renamed.
  ASSERT_TRUE(self) << self.error().message;
  auto renamed = store->rename_template_group("grp_default", "  我的默认 ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->groups[0].name, "我的默认");
}

// keep_group is deleted with its templates kept, drop_group with its templates removed. Both hold
// custom and builtin templates, since a removed builtin needs a tombstone and a removed custom one
// a file clean-up.
TEST_F(Templates, DeletingAGroupMovesOrRetiresItsTemplates) {
  const std::string keep_group = add_group("移动");
  const std::string drop_group = add_group("删除");
  const auto png = test::make_png(32, 32);
  auto named = store->import_custom_template_bytes(drop_group, "被引用", png);
  auto unnamed = store->import_custom_template_bytes(drop_group, "未引用", png);
  auto moved = store->import_custom_template_bytes(keep_group, "跟着走", png);
  ASSERT_TRUE(named && unnamed && moved);
  // One of the two images in drop_group is now named by a generator card. The two templates are
  // otherwise alike, so the card accounts for the different fate of their files.
  reference(named->local_asset_path);
  ASSERT_TRUE(store->move_template_item("tpl_cutout_001", drop_group));
  ASSERT_TRUE(store->move_template_item("tpl_cutout_002", keep_group));
  // With the times set to 1, the later test for updated_at > 1 shows that moving a template also
  // stamps it.
  exec("UPDATE template_items SET updated_at = 1");

  auto kept = store->delete_template_group(keep_group, false);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(group(*kept, keep_group), nullptr);
  EXPECT_EQ(rows("SELECT group_id, updated_at > 1 FROM template_items WHERE id IN ('" + moved->id +
                 "', 'tpl_cutout_002') ORDER BY id"),
            "grp_default|1\ngrp_default|1");
  // Taking tpl_cutout_001 and tpl_cutout_002 out of the 6 builtins leaves 4. The second returns
  // together with the custom template, which makes 6, while the first is still in drop_group.
  EXPECT_EQ(group(*kept, "grp_default")->template_count, 4u + 2u);  // 6 builtins, one moved away, two back

  auto dropped = store->delete_template_group(drop_group, true);
  ASSERT_TRUE(dropped) << dropped.error().message;
  EXPECT_EQ(integer("SELECT COUNT(*) FROM template_items WHERE group_id = '" + drop_group + "'"), 0);
  // A single tombstone is expected: custom templates get none, and tpl_cutout_002 was moved and
  // not deleted.
  EXPECT_EQ(rows("SELECT template_id FROM deleted_builtin_templates"), "tpl_cutout_001");
  // The template row is gone but its file stays, because the generator card still uses it as
  // reference image. Removing it would break that card.
  EXPECT_TRUE(std::filesystem::exists(path_from_stored_text(named->local_asset_path)));
  EXPECT_FALSE(std::filesystem::exists(path_from_stored_text(unnamed->local_asset_path)));
  EXPECT_TRUE(std::filesystem::exists(path_from_stored_text(moved->local_asset_path)));
}

TEST_F(Templates, DeletingATemplateTombstonesBuiltinsAndCleansUnnamedFiles) {
  auto custom = store->import_custom_template_bytes("grp_default", "t", test::make_png(16, 16));
  ASSERT_TRUE(custom);
  auto lib = store->delete_template_item("tpl_cutout_005");
  ASSERT_TRUE(lib) << lib.error().message;
  // Six builtins and one custom template less the deleted one make 6.
  EXPECT_EQ(lib->templates.size(), 6u);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM deleted_builtin_templates WHERE template_id = 'tpl_cutout_005'"), 1);
  // The tombstone does not count as a template: a second deletion finds no row and reports the
  // template as missing.
  auto again = store->delete_template_item("tpl_cutout_005");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), AppError::not_found("未找到待删除的模板"));

  ASSERT_TRUE(store->delete_template_item(custom->id));
  EXPECT_FALSE(std::filesystem::exists(path_from_stored_text(custom->local_asset_path)));
  // The count is still the 1 from the builtin. A custom template is not seeded, so nothing has to
  // keep it from coming back.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM deleted_builtin_templates"), 1);
}

TEST_F(Templates, MoveAndRenameAnswerTheChangedLibrary) {
  const std::string g = add_group("g");
  auto moved = store->move_template_item("tpl_cutout_003", g);
  ASSERT_TRUE(moved);
  EXPECT_EQ(group(*moved, g)->template_count, 1u);
  EXPECT_TRUE(store->move_template_item("tpl_cutout_003", g));  // into its own group: fine

  // Trimming comes before the cut: without the leading U+3000, 50 letters are cut to 40. Cutting
  // first would spend one place on the blank and leave 39.
  auto renamed = store->rename_template_item("tpl_cutout_003", "\u3000" + std::string(50, 'x'));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(scalar("SELECT title FROM template_items WHERE id = 'tpl_cutout_003'"), std::string(40, 'x'));
}

TEST_F(Templates, ImportStoresTheFileAndFallsBackToTheDefaultGroup) {
  const auto png = test::make_png(1920, 1080);
  // Both arguments would be refused elsewhere: moving to an unknown group and renaming to a blank
  // title are errors. An import replaces them with the default group and a fallback title.
  auto item = store->import_custom_template_bytes("grp_missing", "  ", png);
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_TRUE(item->id.starts_with("tpl_custom_"));
  EXPECT_EQ(item->group_id, "grp_default");
  EXPECT_EQ(item->title, "自定义封面模板");
  // The ratio is worked out from the image itself: 1920 by 1080 reduces to 16:9.
  EXPECT_EQ(item->native_aspect_ratio, "16:9");
  EXPECT_EQ(item->recommended_workflow_id, "viral_cover_recreate_v1");
  EXPECT_EQ(item->default_pop_fx, "keep_original");
  EXPECT_FALSE(item->is_builtin);
  // The file is named after the new id, so two imports of the same image do not share a file and
  // deleting one leaves the other's image alone.
  EXPECT_EQ(path_from_stored_text(item->local_asset_path), data_root() / "templates" / (item->id + ".png"));
  auto lib = store->load_template_library();
  ASSERT_TRUE(lib);
  bool listed = false;
  // Whole items are compared, so the item the import returned must equal the loaded one in all its
  // fields and not just in its id.
  for (const auto& t : lib->templates) listed = listed || t == *item;
  EXPECT_TRUE(listed);

  auto refused = store->import_custom_template_bytes("grp_default", "t", std::vector<std::uint8_t>{'G', 'I', 'F'});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::validation("图片文件为空或已损坏"));
  // The one file is from the first import. The refused bytes must leave nothing in the directory,
  // as no template row would point to it.
  EXPECT_EQ(files_in("templates"), 1u);
}

}  // namespace
}  // namespace vantoro
