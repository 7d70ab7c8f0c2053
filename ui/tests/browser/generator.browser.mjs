// The generator card in headless chromium: prices, automatic logo chips, ratios, the texts a
// save carries, the input-method composition and dispatch, checked on what the card makes the
// page send through the injected bridge, plus one pass through the preview back end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, bootstrapPayload, deferred } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness(import.meta.url);
});
after(() => h.close());

const VIEWPORT = { width: 1440, height: 1300 };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The fresh data folder's answer, with a stored key and the canvas at 100 % in the corner. */
function boot(patch) {
  return bootstrapPayload((b) => {
    b.apiKey = { configured: true, maskedKey: 'sk-1••••abcd' };
    b.activeProject.viewport = { x: 0, y: 0, zoom: 1 };
    if (patch) patch(b, b.activeProject.generatorCards[0]);
  });
}

function batchFor(b, args) {
  const gen = b.activeProject.generatorCards[0];
  return {
    id: 'batch_1',
    projectId: b.activeProject.project.id,
    generatorCardId: gen.id,
    workflowId: args.workflowId,
    requiresPersona: true,
    batchIndex: 1,
    qualityTier: args.params.qualityTier,
    boundModel: args.params.modelId,
    resolution: args.params.qualityTier,
    promptSnapshot: 'prompt',
    paramsSnapshot: args.params,
    createdAt: 1764000123,
  };
}

async function openCard(options = {}) {
  const s = await h.open({ mode: 'desktop', viewport: VIEWPORT, ...options });
  const card = s.page.locator('[data-drop-zone="generator-ref"]').first();
  await card.waitFor();
  return { s, card, page: s.page, bridge: s.bridge };
}

const dispatchButton = (card) => card.getByRole('button', { name: /^(立即生成|正在提交生图任务…)/ });
const ratio = (card, r) => card.getByRole('checkbox', { name: `输出尺寸 ${r}` });
const mainTitle = (card) => card.getByPlaceholder(/^输入主标题/);
const subTitle = (card) => card.getByPlaceholder(/^选填副标题/);
const modelBox = (card) => card.locator('section', { hasText: '生图模型与单张价格' });
const autoChips = (card) => card.locator('.vt-amber-chip');

async function text(locator) {
  return (await locator.innerText()).trim();
}

/** Waits until `read()` answers `expected` (deep-equal), failing with the last value. */
async function eventually(read, expected, timeout = 3000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await read();
    try {
      assert.deepEqual(last, expected);
      return;
    } catch {
      await sleep(25);
    }
  }
  assert.deepEqual(last, expected);
}

/** The next save of the card after `since` whose params satisfy `pred`. */
function nextSave(bridge, since, pred = () => true) {
  return bridge.waitForCall('update_generator_card', { since, pred: (a) => pred(a.params, a) });
}

test('prices follow the ratios; ratios are sent in the order chosen and the last one stays', async () => {
  const { s, card, bridge } = await openCard({ bootstrap: boot() });
  assert.equal(await text(dispatchButton(card)), '立即生成 · 共 1 张（预计 10 积分 ≈ ¥0.36）');
  assert.match(await text(modelBox(card)), /10 积分 ≈ ¥0\.36 \/ 张/);

  // "3:4" alone cannot be removed: nothing is sent and it stays ticked
  await ratio(card, '3:4').click();
  await sleep(300);
  assert.equal(bridge.callsOf('update_generator_card').length, 0);
  assert.equal(await ratio(card, '3:4').getAttribute('aria-checked'), 'true');

  let since = bridge.calls.length;
  await ratio(card, '16:9').click();
  let save = await nextSave(bridge, since);
  assert.deepEqual(save.args.params.aspectRatios, ['3:4', '16:9']);
  assert.equal(save.args.markRatiosCustomized, true);

  since = bridge.calls.length;
  await ratio(card, '4:3').click();
  save = await nextSave(bridge, since);
  assert.deepEqual(save.args.params.aspectRatios, ['3:4', '16:9', '4:3']);
  assert.equal(save.args.markRatiosCustomized, true);
  assert.equal(await text(dispatchButton(card)), '立即生成 · 共 3 张（预计 30 积分 ≈ ¥1.08）');
  assert.equal(await text(card.getByText(/^已勾选 \d+ 个尺寸$/)), '已勾选 3 个尺寸');
  await s.shot('three-ratios-light', card);

  since = bridge.calls.length;
  await ratio(card, '3:4').click();
  save = await nextSave(bridge, since);
  assert.deepEqual(save.args.params.aspectRatios, ['16:9', '4:3']);
  assert.equal(await text(dispatchButton(card)), '立即生成 · 共 2 张（预计 20 积分 ≈ ¥0.72）');
  assert.deepEqual(s.errors, []);
  await s.close();
});

test('kling offers 2K and 4K; "豆包 chatgpt" gives two automatic chips and 18.4 credits per image', async () => {
  const { s, card, bridge } = await openCard({ bootstrap: boot() });
  let since = bridge.calls.length;
  await card.getByLabel('选择生图模型').selectOption('kling-4-0/image');
  let save = await nextSave(bridge, since);
  assert.equal(save.args.params.modelId, 'kling-4-0/image');
  assert.equal(save.args.params.qualityTier, '2K');
  const tiers = modelBox(card).locator('button[aria-pressed]');
  assert.deepEqual(await tiers.allInnerTexts(), ['2K', '4K']);
  assert.equal(await modelBox(card).getByRole('button', { name: '2K' }).getAttribute('aria-pressed'), 'true');

  since = bridge.calls.length;
  await mainTitle(card).fill('豆包 chatgpt');
  // the chips and the price follow the typed text before it is saved
  await eventually(() => autoChips(card).allInnerTexts(), ['自动带 豆包 Logo', '自动带 ChatGPT Logo']);
  assert.equal(bridge.callsOf('update_generator_card').length, 1);
  assert.match(await text(modelBox(card)), /18\.4 积分 ≈ ¥0\.66 \/ 张/);
  assert.equal(await text(dispatchButton(card)), '立即生成 · 共 1 张（预计 18.4 积分 ≈ ¥0.66）');
  const option = await card.locator('option[value="kling-4-0/image"]').innerText();
  assert.equal(option, '[快手可灵 · 旗舰主力] Kling Image 4.0（2K: 18.4积分 ≈ ¥0.66/张）');

  await mainTitle(card).press('Tab');
  save = await nextSave(bridge, since);
  assert.equal(save.args.params.mainTitle, '豆包 chatgpt');
  await s.shot('kling-auto-logos-light', card);

  since = bridge.calls.length;
  await modelBox(card).getByRole('button', { name: '4K' }).click();
  save = await nextSave(bridge, since);
  assert.equal(save.args.params.qualityTier, '4K');
  assert.match(await text(modelBox(card)), /26\.4 积分 ≈ ¥0\.95 \/ 张/);
  assert.deepEqual(s.errors, []);
  await s.close();
});

test('"trae solo cn" gives one automatic chip; dismissing it offers the restore that brings it back', async () => {
  const { s, card, bridge } = await openCard({ bootstrap: boot() });
  await mainTitle(card).fill('trae solo cn');
  await eventually(() => autoChips(card).allInnerTexts(), ['自动带 TRAE SOLO CN Logo']);

  let since = bridge.calls.length;
  await card.getByRole('button', { name: '移除自动匹配的 TRAE SOLO CN Logo' }).click();
  let save = await nextSave(bridge, since, (p) => p.excludedAutoLogoIds.length > 0);
  assert.deepEqual(save.args.params.excludedAutoLogoIds, ['logo_trae_solo']);
  assert.equal(save.args.params.mainTitle, 'trae solo cn');
  await eventually(() => autoChips(card).count(), 0);
  const restore = card.getByRole('button', { name: '恢复已排除的自动Logo' });
  assert.equal(await text(restore), '恢复自动Logo (1)');
  await s.shot('trae-dismissed-light', card);

  since = bridge.calls.length;
  await restore.click();
  save = await nextSave(bridge, since);
  assert.deepEqual(save.args.params.excludedAutoLogoIds, []);
  await eventually(() => autoChips(card).allInnerTexts(), ['自动带 TRAE SOLO CN Logo']);
  assert.equal(await restore.count(), 0);
  assert.deepEqual(s.errors, []);
  await s.close();
});

test('a title typed but not saved travels with the save of any other control', async () => {
  const b = boot();
  const { s, card, page, bridge } = await openCard({
    bootstrap: b,
    handlers: {
      import_ad_hoc_image_bytes: () => '/data/adhoc/clip.png',
      dispatch_generation_batch: (args) => ({ batch: batchFor(b, args), resultCards: [] }),
    },
  });

  // Without leaving the field: a pasted image and a toggle pressed by script carry the text.
  await mainTitle(card).fill('');
  await mainTitle(card).pressSequentially('还没保存的标题');
  let since = bridge.calls.length;
  await mainTitle(card).evaluate((input) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10])], 'shot.png', { type: 'image/png' }));
    input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  });
  const imported = await bridge.waitForCall('import_ad_hoc_image_bytes', { since });
  assert.deepEqual(imported.args.bytes, [137, 80, 78, 71, 13, 10, 26, 10]);
  let save = await nextSave(bridge, since);
  assert.equal(save.args.params.refImageSource, '/data/adhoc/clip.png');
  assert.equal(save.args.params.refTemplateTitle, '剪贴板粘贴参考图');
  assert.equal(save.args.params.mainTitle, '还没保存的标题');
  assert.equal(bridge.callsOf('update_generator_card').length, 1);
  assert.equal(await mainTitle(card).evaluate((el) => el === document.activeElement), true);
  await eventually(() => s.toasts(), ['已粘贴剪贴板图片作为参考封面']);
  assert.equal(await card.getByText('剪贴板粘贴参考图').count(), 1);

  since = bridge.calls.length;
  await ratio(card, '9:16').dispatchEvent('click');
  save = await nextSave(bridge, since);
  assert.deepEqual(save.args.params.aspectRatios, ['3:4', '9:16']);
  assert.equal(save.args.params.mainTitle, '还没保存的标题');

  // With the mouse, as the user does it: each control's own save carries the typed sub-title.
  const controls = [
    ['tier 4K', () => modelBox(card).getByRole('button', { name: '4K' }).click(), (p) => p.qualityTier === '4K'],
    ['pop-out effect', () => card.getByLabel('主体网感增强').selectOption('dual_rim_light'), (p) => p.subjectPopFx === 'dual_rim_light'],
    ['ratio 4:3', () => ratio(card, '4:3').click(), (p) => p.aspectRatios.includes('4:3')],
    ['model', () => card.getByLabel('选择生图模型').selectOption('nano-banana-pro'), (p) => p.modelId === 'nano-banana-pro'],
  ];
  let round = 0;
  for (const [name, press, pred] of controls) {
    round += 1;
    const typed = `副标题第${round}次`;
    await subTitle(card).fill(typed);
    since = bridge.calls.length;
    await press();
    save = await nextSave(bridge, since, pred);
    assert.equal(save.args.params.subTitle, typed, name);
    assert.equal(save.args.params.mainTitle, '还没保存的标题', name);
    assert.equal(await subTitle(card).inputValue(), typed, name);
  }

  // The workflow switch and the dispatch carry it too.
  await subTitle(card).fill('切换前的副标题');
  since = bridge.calls.length;
  await card.getByRole('button', { name: '② 免传人像直接改模板' }).click();
  save = await nextSave(bridge, since, (_p, a) => a.workflowId === 'cover_retitle_rebg_v1');
  assert.equal(save.args.params.subTitle, '切换前的副标题');
  assert.equal(await card.getByText('2. 封面标题文字').count(), 1);
  assert.equal(await card.getByLabel('出镜人像槽位（支持拖入照片）').count(), 0);

  await subTitle(card).fill('发送前的副标题');
  since = bridge.calls.length;
  await dispatchButton(card).click();
  const dispatched = await bridge.waitForCall('dispatch_generation_batch', { since });
  assert.equal(dispatched.args.generatorCardId, b.activeProject.generatorCards[0].id);
  assert.equal(dispatched.args.workflowId, 'cover_retitle_rebg_v1');
  assert.equal(dispatched.args.params.subTitle, '发送前的副标题');
  assert.equal(dispatched.args.params.mainTitle, '还没保存的标题');
  assert.equal(dispatched.args.params.titleMode, 'ai_headline');
  assert.deepEqual(dispatched.args.params.aspectRatios, ['3:4', '9:16', '4:3']);
  // the pasted file lives in the data folder, whose asset addresses this harness does not serve
  assert.deepEqual(s.errors.filter((e) => !e.includes('ERR_BLOCKED_BY_CLIENT')), []);
  await s.close();
});

test('Ctrl+V on the focused reference slot pastes the clipboard image as the reference', async () => {
  const { s, card, page, bridge } = await openCard({
    bootstrap: boot(),
    handlers: { import_ad_hoc_image_bytes: () => '/builtin/logos/logo_kimi.png' },
  });
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: h.url });
  const slot = card.getByLabel('参考封面槽位（支持粘贴图片）');
  await slot.click();
  assert.equal(await slot.evaluate((el) => el === document.activeElement), true);
  const size = await page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 4;
    canvas.height = 4;
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
    return blob.size;
  });
  const since = bridge.calls.length;
  await page.keyboard.press('Control+V');
  const imported = await bridge.waitForCall('import_ad_hoc_image_bytes', { since });
  assert.equal(imported.args.bytes.length > 0 && imported.args.bytes.length <= size + 64, true);
  const save = await nextSave(bridge, since);
  assert.equal(save.args.params.refImageSource, '/builtin/logos/logo_kimi.png');
  assert.equal(save.args.params.refTemplateTitle, '剪贴板粘贴参考图');
  assert.equal(await card.getByRole('img', { name: '参考封面' }).getAttribute('data-src'), '/builtin/logos/logo_kimi.png');
  assert.equal(await card.getByText('剪贴板粘贴参考图').count(), 1);
  await eventually(() => s.toasts(), ['已粘贴剪贴板图片作为参考封面']);
  assert.deepEqual(s.errors, []);
  await s.close();
});

/** A page drag of files: a DataTransfer in the page holding files made from (name, type). */
function filesTransfer(page, files) {
  return page.evaluateHandle((list) => {
    const data = new DataTransfer();
    for (const [name, type] of list) data.items.add(new File([new Uint8Array([1, 2, 3])], name, { type }));
    return data;
  }, files);
}

test('files dragged onto the card replace the reference, onto the persona section the portrait', async () => {
  let stored = 0;
  const { s, card, page, bridge } = await openCard({
    bootstrap: boot((b) => {
      b.settings.theme = 'dark';
    }),
    handlers: { import_ad_hoc_image_bytes: () => `/builtin/logos/logo_kimi.png?${(stored += 1)}` },
  });
  const persona = card.getByLabel('出镜人像槽位（支持拖入照片）');

  const cover = await filesTransfer(page, [['新封面.png', 'image/png']]);
  await card.getByText('1. 参考封面 / 爆款构图').dispatchEvent('dragover', { dataTransfer: cover });
  await card.getByText('松手替换此卡参考封面').waitFor();
  assert.match(await card.getAttribute('class'), /pop-card-selected/);
  await s.shot('drop-ref-dark');
  let since = bridge.calls.length;
  await card.getByText('1. 参考封面 / 爆款构图').dispatchEvent('drop', { dataTransfer: cover });
  let save = await nextSave(bridge, since);
  assert.equal(save.args.params.refImageSource, '/builtin/logos/logo_kimi.png?1');
  assert.equal(save.args.params.refTemplateTitle, '新封面');
  assert.equal(await card.getByText('松手替换此卡参考封面').count(), 0);

  const photos = await filesTransfer(page, [['说明.txt', 'text/plain'], ['me.webp', 'image/webp']]);
  await persona.dispatchEvent('dragover', { dataTransfer: photos });
  await persona.getByText('松手设为本卡出镜人像').waitFor();
  assert.equal(await card.getByText('松手替换此卡参考封面').count(), 0);
  await s.shot('drop-persona-dark', card);
  since = bridge.calls.length;
  await persona.dispatchEvent('drop', { dataTransfer: photos });
  save = await nextSave(bridge, since);
  assert.equal(save.args.params.personaImagePath, '/builtin/logos/logo_kimi.png?2');
  assert.equal(save.args.params.refImageSource, '/builtin/logos/logo_kimi.png?1');
  assert.equal(await card.getByRole('img', { name: '当前人像' }).count(), 1);

  const text = await filesTransfer(page, [['说明.txt', 'text/plain']]);
  since = bridge.calls.length;
  await card.dispatchEvent('dragover', { dataTransfer: text });
  await card.dispatchEvent('drop', { dataTransfer: text });
  await eventually(() => s.toasts().then((t) => t.at(-1)), '当前仅支持拖入 PNG / JPG / WebP 格式的图片文件');
  assert.equal(bridge.calls.slice(since).some((c) => c.cmd === 'import_ad_hoc_image_bytes'), false);
  assert.deepEqual(s.errors, []);
  await s.close();
});

test('an input-method composition is saved with its composed text when it ends', async () => {
  const { s, card, page, bridge } = await openCard({ bootstrap: boot() });
  await mainTitle(card).fill('');
  await mainTitle(card).press('Tab');
  const cdp = await page.context().newCDPSession(page);
  await mainTitle(card).focus();
  const since = bridge.calls.length;
  await cdp.send('Input.imeSetComposition', { text: 'chun', selectionStart: 4, selectionEnd: 4 });
  await cdp.send('Input.imeSetComposition', { text: 'chunji', selectionStart: 6, selectionEnd: 6 });
  await sleep(200);
  assert.equal(bridge.calls.slice(since).filter((c) => c.cmd === 'update_generator_card').length, 0);
  await cdp.send('Input.insertText', { text: '春季' });
  const save = await nextSave(bridge, since);
  assert.equal(save.args.params.mainTitle, '春季');
  assert.equal(await mainTitle(card).inputValue(), '春季');
  assert.equal(await mainTitle(card).evaluate((el) => el === document.activeElement), true);
  assert.deepEqual(s.errors, []);
  await s.close();
});

test('while the dispatch is in flight the button is busy; the logo panel searches and toggles', async () => {
  const b = boot();
  const held = deferred();
  const { s, card, page, bridge } = await openCard({
    bootstrap: b,
    handlers: { dispatch_generation_batch: () => held.promise },
  });

  const start = bridge.calls.length;
  await dispatchButton(card).click();
  const first = await bridge.waitForCall('dispatch_generation_batch', { since: start });
  await eventually(() => text(dispatchButton(card)), '正在提交生图任务…');
  assert.equal(await dispatchButton(card).isDisabled(), true);
  await dispatchButton(card).click({ force: true });
  held.resolve({ batch: batchFor(b, first.args), resultCards: [] });
  await eventually(() => text(dispatchButton(card)), '立即生成 · 共 1 张（预计 10 积分 ≈ ¥0.36）');
  assert.equal(bridge.callsOf('dispatch_generation_batch').length, 1);

  await card.getByRole('button', { name: '从产品Logo库添加到卡片' }).click();
  const panel = page.getByRole('dialog', { name: '产品Logo选择面板' });
  const search = panel.getByLabel('搜索库内产品Logo');
  assert.equal(await search.getAttribute('placeholder'), '搜索产品名或触发词（共 65 个）…');
  await search.fill('trae');
  assert.deepEqual(
    await panel.getByRole('checkbox').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))),
    ['选择产品Logo TRAE', '选择产品Logo TRAE SOLO CN', '选择产品Logo TRAE·官网方标'],
  );
  const since = bridge.calls.length;
  await panel.getByRole('checkbox', { name: '选择产品Logo TRAE SOLO CN' }).click();
  const save = await nextSave(bridge, since);
  assert.deepEqual(save.args.params.selectedLogoIds, ['logo_trae_solo']);
  assert.equal(await text(card.locator('.vt-emerald-chip')), '已选 TRAE SOLO CN Logo');
  assert.equal(await text(card.getByRole('button', { name: '从产品Logo库添加到卡片' })), '+选库内Logo (1)');

  // the wheel scrolls the panel's list, not the canvas
  const viewport = page.locator('.react-flow__viewport');
  const before = await viewport.getAttribute('style');
  await search.fill('');
  await panel.getByRole('checkbox').first().hover();
  await page.mouse.wheel(0, 400);
  await sleep(300);
  assert.equal(await viewport.getAttribute('style'), before);
  await s.shot('logo-panel-light');

  await page.keyboard.press('Escape');
  await eventually(() => panel.count(), 0);
  assert.deepEqual(s.errors, []);
  await s.close();
});

test('the card in both themes, with persona, chips and the typography warning', async () => {
  for (const theme of ['light', 'dark']) {
    const { s, card, page } = await openCard({
      bootstrap: boot((b, gen) => {
        b.settings.theme = theme;
        b.personas = [
          { id: 'per_1', label: '正脸', localFilePath: '/builtin/templates/tpl_cutout_001.webp', isDefault: true, createdAt: 1 },
        ];
        gen.sourceResultCardId = 'res_gone';
        Object.assign(gen.params, {
          modelId: 'flux-2/pro-image-to-image',
          mainTitle: '豆包 chatgpt 实测',
          personaImagePath: '/builtin/templates/tpl_cutout_001.webp',
          excludedAutoLogoIds: ['logo_chatgpt'],
          selectedLogoIds: ['logo_kimi'],
          customLogoPaths: ['/builtin/logos/logo_notion.png'],
          aspectRatios: ['3:4', '16:9'],
        });
      }),
    });
    assert.equal(await s.theme(), theme);
    assert.equal(await card.getByText('衍生精修').count(), 1);
    assert.equal(await card.getByRole('button', { name: '正脸' }).getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await card.locator('.vt-amber-chip, .vt-emerald-chip, .vt-cyan-chip').allInnerTexts(), [
      '自动带 豆包 Logo',
      '已选 Kimi Logo',
      '自定义Logo 1',
    ]);
    assert.equal(
      await text(card.getByRole('note')),
      'Flux 系列直出中文汉字易乱码，中文标题封面建议优先选用 GPT / Nano Banana / 即梦 / 可灵 / 海螺模型。',
    );
    // 7 credits × 2 ratios; flux adds nothing per reference
    assert.equal(await text(dispatchButton(card)), '立即生成 · 共 2 张（预计 14 积分 ≈ ¥0.50）');
    await page.waitForTimeout(200);
    await s.shot(`card-${theme}`, card);
    await s.shot(`studio-${theme}`);
    assert.deepEqual(s.errors, []);
    await s.close();
  }
});

test('in the preview back end the card dispatches after the key is saved and results appear', async () => {
  const s = await h.open({ mode: 'preview', viewport: VIEWPORT });
  const { page } = s;
  const card = page.locator('[data-drop-zone="generator-ref"]').first();
  await card.waitFor();
  assert.equal(await text(dispatchButton(card)), '立即生成 · 共 1 张（预计 10 积分 ≈ ¥0.36）');
  await mainTitle(card).fill('豆包 chatgpt 新玩法');
  await eventually(() => autoChips(card).count(), 2);
  await ratio(card, '16:9').click();
  assert.equal(await text(dispatchButton(card)), '立即生成 · 共 2 张（预计 20 积分 ≈ ¥0.72）');

  await dispatchButton(card).click();
  const keyDialog = page.getByRole('dialog', { name: '配置 Kie.ai 官方算力 API Key' });
  await keyDialog.waitFor();
  await keyDialog.getByLabel('Kie.ai API Key').fill('kie-preview-123456');
  await keyDialog.getByRole('button', { name: '验证并保存 Key' }).click();
  await keyDialog.waitFor({ state: 'detached' });

  // a workflow without portrait, so that the dispatch needs nothing the preview lacks
  await card.getByRole('button', { name: '② 免传人像直接改模板' }).click();
  await dispatchButton(card).click();
  await eventually(() => page.locator('.react-flow__node-resultCard').count(), 2, 5000);
  // the saved title and ratios survived the dispatch
  assert.equal(await mainTitle(card).inputValue(), '豆包 chatgpt 新玩法');
  await s.shot('preview-dispatched');
  assert.deepEqual(s.errors, []);
  await s.close();
});
