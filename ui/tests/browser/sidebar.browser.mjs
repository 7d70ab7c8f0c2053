// The sidebar in the built page: through the injected bridge (the commands and arguments
// each control sends) and in the preview back end (the panels as the user meets them, with
// screenshots in both themes).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, bootstrapPayload } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness(import.meta.url);
});
after(() => h.close());

// A 1 × 1 PNG.
const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

const panel = (s, id) => s.page.locator(`[data-sidebar-panel="${id}"]`);
const rail = (s, id) => s.page.locator(`[data-rail-tab="${id}"]`);
const byText = (loc, text) => loc.getByText(text, { exact: true });

// Screenshots of the sidebar in the light theme and then, switched from the top bar, the dark one.
async function shotBothThemes(s, name) {
  const sidebar = s.page.locator('[data-sidebar]');
  for (const theme of ['light', 'dark']) {
    if ((await s.theme()) !== theme) {
      await s.page.getByTitle('切换经典波普纸本（浅色） / 纵横宇宙暗夜波普（深色）').click();
      await until(async () => (await s.theme()) === theme);
    }
    await s.page.waitForLoadState('networkidle');
    await s.shot(`${name}-${theme}`, sidebar);
  }
}

// Waits until a condition on the page's state (read in Node) holds.
async function until(fn, timeout = 3000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 25));
  }
}

// The template library of the bootstrap payload, kept by the test the way the back end
// keeps it, so the library commands answer whole libraries.
function libraryBackEnd(boot) {
  const lib = structuredClone(boot.templateLibrary);
  let next = 1;
  const answer = () => {
    for (const g of lib.groups) g.templateCount = lib.templates.filter((t) => t.groupId === g.id).length;
    return structuredClone(lib);
  };
  return {
    create_template_group: ({ name }) => {
      lib.groups.push({ id: `grp_t${next++}`, name: name.trim(), sortOrder: lib.groups.length, isDefault: false, templateCount: 0, createdAt: 1 });
      return answer();
    },
    rename_template_group: ({ groupId, name }) => {
      lib.groups.find((g) => g.id === groupId).name = name;
      return answer();
    },
    move_template_item: ({ templateId, targetGroupId }) => {
      lib.templates.find((t) => t.id === templateId).groupId = targetGroupId;
      return answer();
    },
    delete_template_group: ({ groupId, deleteTemplates }) => {
      lib.groups = lib.groups.filter((g) => g.id !== groupId);
      if (deleteTemplates) lib.templates = lib.templates.filter((t) => t.groupId !== groupId);
      else for (const t of lib.templates) if (t.groupId === groupId) t.groupId = 'grp_default';
      return answer();
    },
    import_custom_template_bytes: ({ groupId, title }) => {
      lib.templates.push({ ...lib.templates[0], id: `tpl_u${next++}`, groupId, title, isBuiltin: false });
      return answer();
    },
  };
}

test('template groups: create, move into, rename once, delete with each of the two choices', async () => {
  const boot = bootstrapPayload();
  const s = await h.open({ mode: 'desktop', bootstrap: boot, handlers: libraryBackEnd(boot) });
  const p = panel(s, 'templates');
  const [first, second] = boot.templateLibrary.templates;

  const createGroup = async (name) => {
    await p.getByRole('button', { name: '新建模板分组' }).click();
    await p.getByPlaceholder('输入新分组名称（如：科技号）…').fill(name);
    await p.getByRole('button', { name: '确定', exact: true }).click();
    await p.getByRole('button', { name: `${name} (0)`, pressed: true }).waitFor();
  };
  const moveInto = async (tpl, name) => {
    await p.getByRole('button', { name: /^全部 / }).click();
    await p.getByRole('combobox', { name: `移动模板 ${tpl.title} 到其他分组` }).selectOption({ label: `分组：${name}` });
    await p.getByRole('button', { name: `${name} (1)` }).click();
  };

  await createGroup('科技号');
  assert.deepEqual(s.bridge.callsOf('create_template_group').map((c) => c.args), [{ name: '科技号' }]);
  await byText(p, '当前分组暂无模板。点击上方「上传自定义模板」或直接拖入图片即可添加。').waitFor();
  await moveInto(first, '科技号');
  assert.deepEqual(s.bridge.callsOf('move_template_item')[0].args, { templateId: first.id, targetGroupId: 'grp_t1' });
  await byText(p, '当前分组：科技号').waitFor();

  await p.getByRole('button', { name: '重命名当前分组' }).click();
  const field = p.getByRole('textbox', { name: '编辑分组名称' });
  await field.fill('科技精选');
  await field.press('Enter');
  await byText(p, '当前分组：科技精选').waitFor();
  assert.deepEqual(s.bridge.callsOf('rename_template_group').map((c) => c.args), [{ groupId: 'grp_t1', name: '科技精选' }]);

  await p.getByRole('button', { name: '删除当前自定义分组' }).click();
  await byText(p, '分组「科技精选」内有 1 张模板，请选择删除方式：').waitFor();
  await s.shot('group-delete-choices', s.page.locator('[data-sidebar]'));
  await p.getByRole('button', { name: '仅删除分组（组内模板自动移回默认分组）' }).click();
  await p.getByRole('button', { name: '默认分组 (6)', pressed: true }).waitFor();
  assert.deepEqual(s.bridge.callsOf('delete_template_group').at(-1).args, { groupId: 'grp_t1', deleteTemplates: false });

  await createGroup('美食号');
  await moveInto(second, '美食号');
  await p.getByRole('button', { name: '删除当前自定义分组' }).click();
  await p.getByRole('button', { name: '连同组内模板一并删除' }).click();
  await p.getByRole('button', { name: '全部 (5)' }).waitFor();
  assert.deepEqual(s.bridge.callsOf('delete_template_group').at(-1).args, { groupId: 'grp_t2', deleteTemplates: true });
  assert.equal(s.bridge.callsOf('rename_template_group').length, 1);
  assert.ok((await s.toasts()).includes('已删除分组及其组内模板'));
  assert.deepEqual(s.errors, []);
  await s.close();
});

test('a template dragged from the sidebar onto the canvas makes a card 180 left of and 80 above the drop point', async () => {
  const boot = bootstrapPayload();
  const { x: vx, y: vy, zoom } = boot.activeProject.viewport;
  const s = await h.open({
    mode: 'desktop',
    bootstrap: boot,
    handlers: {
      create_generator_card: (args) => ({
        ...boot.activeProject.generatorCards[0],
        id: 'gen_dropped',
        workflowId: args.workflowId,
        posX: args.posX,
        posY: args.posY,
        params: { ...boot.activeProject.generatorCards[0].params, ...args.initialParams },
      }),
    },
  });
  const template = boot.templateLibrary.templates[1];
  const canvas = s.page.locator('[data-drop-zone="infinite-canvas"]');
  const box = await canvas.boundingBox();
  // A screen point that lies on canvas point (1000, 500).
  const target = { x: vx + 1000 * zoom, y: vy + 500 * zoom };
  await s.page.locator(`[data-sidebar-panel="templates"] [data-template-id="${template.id}"]`).dragTo(canvas, {
    targetPosition: target,
  });
  const call = await s.bridge.waitForCall('create_generator_card', { since: 0 });
  assert.equal(call.args.projectId, boot.activeProject.project.id);
  assert.equal(call.args.workflowId, template.recommendedWorkflowId);
  assert.ok(Math.abs(call.args.posX - 820) < 0.01 && Math.abs(call.args.posY - 420) < 0.01, JSON.stringify(call.args));
  assert.equal(call.args.initialParams.refImageSource, template.localAssetPath);
  assert.ok(box.width > 0);
  await s.close();
});

test('templates dropped as files on the rail open the templates panel and are saved into its group', async () => {
  const boot = bootstrapPayload();
  const s = await h.open({ mode: 'desktop', bootstrap: boot, handlers: libraryBackEnd(boot) });
  await rail(s, 'history').click();
  const drop = async (names) => {
    const dt = await s.page.evaluateHandle(
      ([names, b64]) => {
        const d = new DataTransfer();
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        for (const n of names) d.items.add(new File([bytes], n, { type: n.endsWith('.png') ? 'image/png' : 'text/plain' }));
        return d;
      },
      [names, PNG_BASE64],
    );
    await rail(s, 'templates').dispatchEvent('dragover', { dataTransfer: dt });
    return dt;
  };
  const dt = await drop(['新品封面.png', 'notes.txt']);
  await until(async () => /border-dashed/.test((await rail(s, 'templates').getAttribute('class')) ?? ''));
  await s.shot('rail-drop-tile', s.page.locator('[data-sidebar]'));
  await rail(s, 'templates').dispatchEvent('drop', { dataTransfer: dt });
  const call = await s.bridge.waitForCall('import_custom_template_bytes');
  assert.equal(call.args.groupId, 'grp_default');
  assert.equal(call.args.title, '新品封面');
  assert.deepEqual(call.args.bytes, [...Buffer.from(PNG_BASE64, 'base64')]);
  await panel(s, 'templates').waitFor();
  await until(async () => (await s.toasts()).includes('已保存模板「新品封面」到「默认分组」'));
  assert.equal(s.bridge.callsOf('import_custom_template_bytes').length, 1);

  const onlyText = await drop(['notes.txt']);
  await rail(s, 'templates').dispatchEvent('drop', { dataTransfer: onlyText });
  await until(async () => (await s.toasts()).includes('当前仅支持拖入 PNG / JPG / WebP 格式的图片文件'));
  assert.equal(s.bridge.callsOf('import_custom_template_bytes').length, 1);
  await s.close();
});

test('logos: add through the dialog, search, edit, delete after asking, and a drop of two files', async () => {
  const boot = bootstrapPayload();
  let logos = structuredClone(boot.productLogos);
  const mine = (name, keywords) => ({ ...logos[0], id: `logo_u${logos.length}`, name, keywords, isBuiltin: false });
  const s = await h.open({
    mode: 'desktop',
    bootstrap: boot,
    handlers: {
      pick_and_add_product_logo_dialog: ({ name, keywords }) => (logos = [...logos, mine(name, keywords)]),
      import_product_logo_bytes: ({ name, keywords }) => (logos = [...logos, mine(name, keywords)]),
      update_product_logo: ({ logoId, name, keywords }) => (logos = logos.map((l) => (l.id === logoId ? { ...l, name, keywords } : l))),
      delete_product_logo: ({ logoId }) => (logos = logos.filter((l) => l.id !== logoId)),
    },
  });
  await rail(s, 'logos').click();
  const p = panel(s, 'logos');
  await byText(p, '产品 Logo 图库管理（65）').waitFor();
  await p.getByRole('textbox', { name: '新产品Logo名称' }).fill('萤火笔记');
  await p.getByRole('textbox', { name: '新产品触发关键词' }).fill('yinghuo，萤火');
  await p.getByRole('button', { name: '选择图片添加产品Logo' }).click();
  await byText(p, '产品 Logo 图库管理（66）').waitFor();
  assert.deepEqual(s.bridge.callsOf('pick_and_add_product_logo_dialog')[0].args, { name: '萤火笔记', keywords: ['yinghuo', '萤火'] });
  assert.equal(await p.getByRole('textbox', { name: '新产品Logo名称' }).inputValue(), '');

  await p.getByPlaceholder('搜索产品名或触发词…').fill('  YingHuo ');
  assert.equal(await p.locator('li').count(), 1);
  await byText(p, '自建').waitFor();
  await byText(p, '触发词：yinghuo / 萤火').waitFor();
  await p.getByRole('button', { name: '编辑产品Logo 萤火笔记' }).click();
  await p.getByRole('textbox', { name: '编辑产品Logo触发词' }).fill('yinghuo, 萤火虫');
  await s.shot('logo-editor', s.page.locator('[data-sidebar]'));
  await p.getByRole('button', { name: '保存', exact: true }).click();
  await p.getByRole('textbox', { name: '编辑产品Logo名称' }).waitFor({ state: 'detached' });
  await p.getByPlaceholder('搜索产品名或触发词…').fill('萤火虫');
  await byText(p, '触发词：yinghuo / 萤火虫').waitFor();
  assert.deepEqual(s.bridge.callsOf('update_product_logo')[0].args, { logoId: 'logo_u65', name: '萤火笔记', keywords: ['yinghuo', '萤火虫'] });

  await p.getByRole('button', { name: '删除产品Logo 萤火笔记' }).click();
  await byText(p, '确认删除「萤火笔记」Logo？').waitFor();
  assert.equal(s.bridge.callsOf('delete_product_logo').length, 0);
  await p.getByRole('button', { name: '确认删除' }).click();
  await byText(p, '暂无匹配的产品 Logo，可点击上方按钮或拖入图标文件添加。').waitFor();
  assert.deepEqual(s.bridge.callsOf('delete_product_logo')[0].args, { logoId: 'logo_u65' });

  await p.getByPlaceholder('搜索产品名或触发词…').fill('');
  await p.getByRole('textbox', { name: '新产品Logo名称' }).fill('不会用到');
  const dt = await s.page.evaluateHandle((b64) => {
    const d = new DataTransfer();
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    d.items.add(new File([bytes], 'notion.png', { type: 'image/png' }));
    d.items.add(new File([bytes], 'Cursor.WEBP', { type: '' }));
    return d;
  }, PNG_BASE64);
  const list = p.locator('[data-logo-drop-list]');
  await list.dispatchEvent('dragover', { dataTransfer: dt });
  await list.dispatchEvent('drop', { dataTransfer: dt });
  await until(() => s.bridge.callsOf('import_product_logo_bytes').length === 2);
  const size = Buffer.from(PNG_BASE64, 'base64').length;
  const sent = s.bridge.callsOf('import_product_logo_bytes').map(({ args }) => [args.name, args.keywords, args.bytes.length]);
  assert.deepEqual(sent, [
    ['notion', ['notion'], size],
    ['Cursor', ['Cursor'], size],
  ]);
  await until(async () => (await p.getByRole('textbox', { name: '新产品Logo名称' }).inputValue()) === '');
  await s.close();
});

test('projects: create, open, rename, and a delete that asks first', async () => {
  const boot = bootstrapPayload();
  const other = { ...boot.projects[0], id: 'proj_other', name: '科技号选题', generatorCount: 3, resultCount: 7 };
  boot.projects.push(other);
  let projects = structuredClone(boot.projects);
  const s = await h.open({
    mode: 'desktop',
    bootstrap: boot,
    handlers: {
      rename_project: ({ projectId, name }) => ({ ...projects.find((p) => p.id === projectId), name }),
      delete_project: ({ projectId }) => (projects = projects.filter((p) => p.id !== projectId)),
      create_project: ({ name }) => {
        const created = { ...boot.projects[0], id: 'proj_new', name, generatorCount: 0, resultCount: 0 };
        projects = [...projects, created];
        return { ...boot.activeProject, project: created, generatorCards: [] };
      },
      list_projects: () => projects,
      load_project: ({ projectId }) => ({ ...boot.activeProject, project: projects.find((p) => p.id === projectId) }),
    },
  });
  await rail(s, 'projects').click();
  const p = panel(s, 'projects');
  await byText(p, '多画布工程归档').waitFor();
  const row = p.locator('[data-project-id="proj_other"]');
  await byText(row, '生成卡 3 · 结果卡 7').waitFor();

  await row.getByRole('button', { name: '删除画布工程' }).click();
  await byText(row, '确认删除画布工程「科技号选题」？历史成片库中的原图不受影响。').waitFor();
  await s.shot('project-delete-prompt', s.page.locator('[data-sidebar]'));
  await row.getByRole('button', { name: '取消' }).click();
  assert.equal(s.bridge.callsOf('delete_project').length, 0);
  assert.equal(s.bridge.callsOf('load_project').length, 0);

  await row.getByRole('button', { name: '重命名工程' }).click();
  await row.getByRole('textbox').fill('科技号 2');
  await row.getByRole('textbox').press('Enter');
  await byText(row, '科技号 2').waitFor();
  assert.deepEqual(s.bridge.callsOf('rename_project')[0].args, { projectId: 'proj_other', name: '科技号 2' });
  assert.equal(s.bridge.callsOf('load_project').length, 0);

  await row.getByRole('button', { name: '删除画布工程' }).click();
  await row.getByRole('button', { name: '确认删除' }).click();
  await row.waitFor({ state: 'detached' });
  assert.deepEqual(s.bridge.callsOf('delete_project')[0].args, { projectId: 'proj_other' });
  assert.equal(await p.getByRole('button', { name: '删除画布工程' }).count(), 0);

  await p.getByRole('button', { name: '新建', exact: true }).click();
  await byText(p, '新建选题画布').waitFor();
  assert.deepEqual(s.bridge.callsOf('create_project')[0].args, { name: '新建选题画布' });
  const opened = s.bridge.calls.length;
  await p.locator(`[data-project-id="${boot.projects[0].id}"]`).getByText('默认爆款封面画布').click();
  const load = await s.bridge.waitForCall('load_project', { since: opened });
  assert.deepEqual(load.args, { projectId: boot.projects[0].id });
  await s.close();
});

test('personas: the count, a new photo made default only when none is saved, default and removal', async () => {
  const persona = (id, isDefault) => ({
    id,
    label: `出镜照${id}`,
    localFilePath: '/builtin/templates/tpl_cutout_001.webp',
    isDefault,
    createdAt: 1,
  });
  const boot = bootstrapPayload((b) => {
    b.personas = [persona('p1', true), persona('p2', false)];
  });
  let personas = structuredClone(boot.personas);
  const s = await h.open({
    mode: 'desktop',
    bootstrap: boot,
    handlers: {
      pick_and_add_persona_dialog: () => {
        const added = persona('p3', false);
        personas = [...personas, added];
        return added;
      },
      bootstrap_studio: () => ({ ...boot, personas }),
      set_default_persona: ({ personaId }) => (personas = personas.map((p) => ({ ...p, isDefault: p.id === personaId }))),
      delete_persona: ({ personaId }) => (personas = personas.filter((p) => p.id !== personaId)),
    },
  });
  await rail(s, 'personas').click();
  const p = panel(s, 'personas');
  await byText(p, '2 / 10 张').waitFor();
  await byText(p, '设为默认的人像照会在每次新建「换人生成卡」时自动填入，免去重复上传。').waitFor();
  await p.getByRole('button', { name: '上传本人出镜照片' }).click();
  await byText(p, '3 / 10 张').waitFor();
  assert.deepEqual(s.bridge.callsOf('pick_and_add_persona_dialog')[0].args, { makeDefault: false });
  assert.equal(s.bridge.callsOf('bootstrap_studio').length, 2);
  assert.equal(await byText(p, '默认自动填入').count(), 1);
  await shotBothThemes(s, 'personas-filled');

  await p.getByRole('button', { name: '设为默认人像' }).first().click();
  await until(() => s.bridge.callsOf('set_default_persona').length === 1);
  assert.deepEqual(s.bridge.callsOf('set_default_persona')[0].args, { personaId: 'p2' });
  await p.getByRole('button', { name: '移除常用人像' }).first().click();
  await byText(p, '2 / 10 张').waitFor();
  assert.deepEqual(s.bridge.callsOf('delete_persona')[0].args, { personaId: 'p1' });
  await s.close();
});

test('history: opening lists everything; each filter lists with all three values; copy, save as, drag out, delete', async () => {
  const boot = bootstrapPayload();
  boot.projects.push({ ...boot.projects[0], id: 'proj_other', name: '科技号选题' });
  const cover = {
    id: 'hist_1',
    projectIdSnapshot: boot.projects[0].id,
    projectNameSnapshot: '默认爆款封面画布',
    workflowId: 'viral_cover_recreate_v1',
    aspectRatio: '16:9',
    qualityTier: '2K',
    titleSnapshot: '春季新品',
    localFilePath: '/builtin/templates/tpl_cutout_002.webp',
    exportWarning: '自动导出失败：目标文件夹不可写，请在设置中重新选择导出目录',
    createdAt: 1764000123,
  };
  let covers = [cover];
  const s = await h.open({
    mode: 'desktop',
    bootstrap: boot,
    handlers: {
      list_history_covers: () => covers,
      copy_cover_to_clipboard: () => null,
      export_cover_dialog: () => '/home/me/图片/春季新品_16x9_000123.png',
      start_cover_native_drag: () => null,
      delete_history_cover: () => {
        covers = [];
        return [];
      },
    },
  });
  await rail(s, 'history').click();
  const p = panel(s, 'history');
  const first = await s.bridge.waitForCall('list_history_covers', { since: 0 });
  assert.deepEqual(first.args, { aspectRatio: null, projectId: null, searchQuery: null });
  await byText(p, '16:9 · 2K').waitFor();
  await byText(p, '导出提示：自动导出失败：目标文件夹不可写，请在设置中重新选择导出目录').waitFor();
  await shotBothThemes(s, 'history-filled');

  const mark = s.bridge.calls.length;
  await p.getByRole('button', { name: '16:9', exact: true }).click();
  await p.getByRole('combobox', { name: '按画布工程筛选历史记录' }).selectOption('proj_other');
  await p.getByRole('combobox', { name: '按画布工程筛选历史记录' }).selectOption({ label: '全部画布工程' });
  await p.getByPlaceholder('按标题或工程名搜索…').fill(' 春季');
  await until(() => s.bridge.callsOf('list_history_covers').length >= 5);
  const sent = s.bridge.calls.slice(mark).filter((c) => c.cmd === 'list_history_covers').map((c) => c.args);
  assert.deepEqual(sent, [
    { aspectRatio: '16:9', projectId: 'all', searchQuery: '' },
    { aspectRatio: '16:9', projectId: 'proj_other', searchQuery: '' },
    { aspectRatio: '16:9', projectId: 'all', searchQuery: '' },
    { aspectRatio: '16:9', projectId: 'all', searchQuery: ' 春季' },
  ]);
  assert.equal(await p.getByRole('button', { name: '16:9', exact: true }).getAttribute('aria-pressed'), 'true');

  await p.getByRole('button', { name: '复制高清图到剪贴板' }).click();
  await until(async () => (await s.toasts()).includes('已复制高清封面到剪贴板'));
  assert.deepEqual(s.bridge.callsOf('copy_cover_to_clipboard')[0].args, { filePath: cover.localFilePath });
  await p.getByRole('button', { name: '另存到本地' }).click();
  await until(async () => (await s.toasts()).includes('封面已导出至：/home/me/图片/春季新品_16x9_000123.png'));
  assert.deepEqual(s.bridge.callsOf('export_cover_dialog')[0].args, {
    srcPath: cover.localFilePath,
    suggestedName: '春季新品_16x9_000123.png',
  });
  await p.getByRole('img', { name: '春季新品' }).dragTo(s.page.locator('[data-drop-zone="infinite-canvas"]'));
  const drag = await s.bridge.waitForCall('start_cover_native_drag', { since: 0 });
  assert.deepEqual(drag.args, { filePath: cover.localFilePath });

  await p.getByRole('button', { name: '删除历史记录' }).click();
  await byText(p, '确认从历史库永久删除「春季新品」及本地原图文件？').waitFor();
  assert.equal(s.bridge.callsOf('delete_history_cover').length, 0);
  await p.getByRole('button', { name: '确认彻底删除' }).click();
  await byText(p, '暂无匹配的已生成封面记录').waitFor();
  assert.deepEqual(s.bridge.callsOf('delete_history_cover')[0].args, { historyId: 'hist_1' });
  await s.close();
});

test('collapsing keeps what the panels hold; maximising the canvas starts them afresh', async () => {
  const s = await h.open({ mode: 'desktop' });
  await rail(s, 'logos').click();
  const search = panel(s, 'logos').getByPlaceholder('搜索产品名或触发词…');
  await search.fill('豆包');
  await rail(s, 'templates').click();
  await s.page.getByRole('button', { name: '完全收起左侧边栏' }).click();
  await s.page.locator('[data-sidebar]').waitFor({ state: 'hidden' });
  await s.page.getByRole('button', { name: '展开左侧模板与工作流栏' }).click();
  await rail(s, 'logos').click();
  assert.equal(await search.inputValue(), '豆包');

  await s.page.getByRole('button', { name: '最大化无限画布' }).click();
  await s.page.locator('[data-sidebar]').waitFor({ state: 'detached' });
  await s.page.getByRole('button', { name: '退出全屏无限画布', exact: true }).click();
  await panel(s, 'logos').waitFor();
  assert.equal(await panel(s, 'logos').getByPlaceholder('搜索产品名或触发词…').inputValue(), '');
  await s.close();
});

test('preview: every panel with its texts, in both themes', async () => {
  const s = await h.open();
  const sidebar = s.page.locator('[data-sidebar]');
  const expectations = {
    templates: ['精选爆款封面模板库', '支持直接拖入本地照片保存 · 点击或拖入画布即用', '全部 (6)', '当前分组：默认分组'],
    logos: ['产品 Logo 图库管理（65）', '文案提及时自动匹配 · 可增删、改词或换图标', '预置'],
    projects: ['多画布工程归档', '默认爆款封面画布', '生成卡 1 · 结果卡 0'],
    personas: ['常用出镜人像库', '0 / 10 张'],
    history: ['本地历史成片库', '跨画布永久保留', '暂无匹配的已生成封面记录'],
  };
  for (const theme of ['light', 'dark']) {
    if ((await s.theme()) !== theme) {
      await s.page.getByTitle('切换经典波普纸本（浅色） / 纵横宇宙暗夜波普（深色）').click();
      await until(async () => (await s.theme()) === theme);
    }
    for (const [tab, texts] of Object.entries(expectations)) {
      if (!(await rail(s, tab).getAttribute('aria-pressed') === 'true')) await rail(s, tab).click();
      for (const t of texts) await byText(panel(s, tab), t).first().waitFor();
      await s.page.waitForLoadState('networkidle');
      await s.shot(`${tab}-${theme}`, sidebar);
    }
    await s.shot(`studio-${theme}`);
  }
  // In the preview a click on a tile adds a card to the open project (placed by the back end).
  await rail(s, 'templates').click();
  await panel(s, 'templates').locator('[data-template-id] button').first().click();
  await rail(s, 'projects').click();
  await byText(panel(s, 'projects'), '生成卡 2 · 结果卡 0').waitFor();
  assert.deepEqual(s.errors, []);
  await s.close();
});
