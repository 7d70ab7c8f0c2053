// What the frame sends through the injected bridge: key saving, settings, the update flow,
// deletion by keyboard, native file drops and the maximised canvas.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, bootstrapPayload, deferred, errorPayload, reject } from './harness.mjs';
import { IMAGE_CARD_ID, dialog, expectTexts, withImageCard } from './frame-fixtures.mjs';

let h;
before(async () => {
  h = await startHarness(import.meta.url);
});
after(() => h.close());

test('saving a key sends save_kie_api_key with the key and shows the balance with one decimal', async () => {
  const s = await h.open({ mode: 'desktop' });
  const { page, bridge } = s;
  const logged = [];
  page.on('console', (m) => logged.push(m.text()));
  assert.equal(await page.getByTestId('credits').count(), 0);

  await page.getByRole('button', { name: '配置 Kie 算力 Key' }).click();
  const layer = dialog(page, '配置 Kie.ai 官方算力 API Key');
  const field = layer.getByPlaceholder('粘贴你的 Kie.ai Bearer API Key…');
  assert.deepEqual(
    await field.evaluate((el) => [el.type, el.getAttribute('autocomplete'), el === document.activeElement]),
    ['password', 'off', true],
  );
  const submit = layer.getByRole('button', { name: '验证并保存 Key' });
  assert.equal(await submit.isDisabled(), true);
  await field.fill('   ');
  assert.equal(await submit.isDisabled(), true, 'a blank key cannot be submitted');

  const answer = deferred();
  bridge.handle({ save_kie_api_key: () => answer.promise });
  const key = 'kie-7f3a9c1d2e4b5a6f';
  await field.fill(key);
  await field.press('Enter');
  const call = await bridge.waitForCall('save_kie_api_key', { since: 0 });
  assert.deepEqual(call.args, { apiKey: key });
  await layer.getByRole('button', { name: '正在验证并查积分…' }).waitFor();
  answer.resolve({ credits: 1280 });

  await layer.waitFor({ state: 'detached' });
  assert.equal(await page.getByTestId('credits-value').innerText(), '1280.0');
  await expectTexts(page.getByTestId('credits'), ['Kie 积分:', '换Key']);
  assert.ok((await s.toasts()).includes('Kie.ai 算力连接成功！当前可用积分：1280'));

  // The key is nowhere on the page once saved, in no log, and not re-read at start.
  await page.getByRole('button', { name: '换Key' }).click();
  await expectTexts(dialog(page, '配置 Kie.ai 官方算力 API Key'), ['当前已绑 Key：kie-••••5a6f']);
  // Its bullets are as narrow as its letters: not the full-width bullets of the Chinese UI font.
  const widths = await dialog(page, '配置 Kie.ai 官方算力 API Key').getByText('kie-••••5a6f', { exact: true }).evaluate((el) => {
    const width = (text) => {
      const probe = document.createElement('span');
      probe.textContent = text;
      el.appendChild(probe);
      const w = probe.getBoundingClientRect().width;
      probe.remove();
      return w;
    };
    return { bullets: width('••••'), letters: width('5a6f') };
  });
  assert.ok(widths.bullets < widths.letters * 1.25, JSON.stringify(widths));
  assert.equal(await dialog(page, '配置 Kie.ai 官方算力 API Key').getByPlaceholder('粘贴你的 Kie.ai Bearer API Key…').inputValue(), '');
  assert.ok(!(await page.content()).includes(key));
  assert.ok(!logged.some((line) => line.includes(key)));
  assert.equal(bridge.callsOf('fetch_kie_credits').length, 0);

  await page.keyboard.press('Escape');
  bridge.handle({ fetch_kie_credits: () => ({ credits: 96.25 }) });
  await page.getByRole('button', { name: '刷新剩余积分' }).click();
  await bridge.waitForCall('fetch_kie_credits', { since: 0 });
  await page.getByTestId('credits-value').filter({ hasText: '96.3' }).waitFor();
  await s.close();
});

test('settings: connectivity test, proxy modes and automatic export send what the user chose', async () => {
  const probes = [
    { reachable: true, latencyMs: 182, statusCode: 401, detail: '已连通 Kie.ai（HTTP 401，182 ms）' },
    errorPayload('NETWORK_ERROR', '网络请求失败：连接超时'),
  ];
  const folder = deferred();
  const s = await h.open({
    mode: 'desktop',
    handlers: {
      test_network_connectivity: () => {
        const next = probes.shift();
        if (next instanceof Error) throw next;
        return next;
      },
      pick_export_directory_dialog: () => folder.promise,
    },
  });
  const { page, bridge } = s;
  await page.getByRole('button', { name: '设置', exact: true }).click();
  const layer = dialog(page, '设置：网络代理 · 自动导出 · 软件更新');
  const result = layer.getByTestId('connectivity-result');

  await layer.getByRole('button', { name: '测试 Kie.ai 连通性' }).click();
  await result.filter({ hasText: '已连通 Kie.ai（HTTP 401，182 ms）' }).waitFor();
  assert.match(await result.getAttribute('class'), /vt-emerald-chip/);
  assert.deepEqual(bridge.callsOf('test_network_connectivity')[0].args, {
    network: { proxyMode: 'system', manualProxyUrl: 'http://127.0.0.1:7890' },
  });

  await layer.getByRole('button', { name: '测试 Kie.ai 连通性' }).click();
  await result.filter({ hasText: '网络请求失败：连接超时' }).waitFor();
  assert.match(await result.getAttribute('class'), /vt-danger-box/);
  assert.ok((await s.toasts()).includes('网络请求失败：连接超时'));

  // Choosing a mode saves it at once and forgets the shown result.
  await layer.getByRole('button', { name: '手动本地代理' }).click();
  const saved = await bridge.waitForCall('save_app_settings', { since: 0 });
  assert.equal(saved.args.settings.proxyMode, 'manual');
  assert.equal(await result.count(), 0);
  const address = layer.getByPlaceholder('例如：http://127.0.0.1:7890 或 socks5://127.0.0.1:7890');
  assert.equal(await address.inputValue(), 'http://127.0.0.1:7890');
  const before = bridge.calls.length;
  await address.fill('');
  await address.pressSequentially('socks5://10.0.0.2:1080', { delay: 5 });
  const typed = await bridge.waitForCall('save_app_settings', {
    since: before,
    pred: (a) => a.settings.manualProxyUrl === 'socks5://10.0.0.2:1080',
  });
  assert.equal(typed.args.settings.proxyMode, 'manual');
  assert.equal(await address.inputValue(), 'socks5://10.0.0.2:1080', 'typing never loses a character');

  // The switch with no folder opens the folder picker; cancelling leaves the export off.
  const toggle = layer.getByRole('switch', { name: '每张成片自动同步导出到指定本地文件夹' });
  const savesBefore = bridge.callsOf('save_app_settings').length;
  const callsBefore = bridge.calls.length;
  await toggle.click();
  await bridge.waitForCall('pick_export_directory_dialog', { since: 0 });
  folder.resolve(null);
  await page.waitForTimeout(100);
  assert.equal(await toggle.getAttribute('aria-checked'), 'false');
  assert.equal(bridge.callsOf('save_app_settings').length, savesBefore);

  bridge.handle({ pick_export_directory_dialog: () => '/home/me/封面导出' });
  await layer.getByRole('button', { name: '选择文件夹' }).click();
  const withFolder = await bridge.waitForCall('save_app_settings', {
    since: callsBefore,
    pred: (a) => a.settings.autoExportDir === '/home/me/封面导出',
  });
  assert.equal(withFolder.args.settings.autoExportEnabled, true);
  assert.equal(withFolder.args.settings.proxyMode, 'manual', 'the other settings are kept');
  await layer.getByRole('switch', { checked: true }).waitFor();
  assert.equal(await layer.getByLabel('自动导出目录').inputValue(), '/home/me/封面导出');

  // With a folder the switch only flips the flag.
  const beforeOff = bridge.calls.length;
  await toggle.click();
  const off = await bridge.waitForCall('save_app_settings', {
    since: beforeOff,
    pred: (a) => a.settings.autoExportEnabled === false,
  });
  assert.equal(off.args.settings.autoExportDir, '/home/me/封面导出');
  await s.shot('settings-after-choices');
  await s.close();
});

const PLACEHOLDER_FAILURE =
  'error sending request for url (https://updates.vantoro.invalid/latest.json): dns error: failed to lookup address';

test('a silent update check that fails shows nothing', async () => {
  const s = await h.open({
    mode: 'desktop',
    clock: true,
    handlers: {
      'updater.check': () => {
        throw reject(PLACEHOLDER_FAILURE);
      },
    },
  });
  const { page, bridge } = s;
  assert.equal(bridge.callsOf('updater.check').length, 0, 'no check before three seconds');
  await page.clock.fastForward(3000);
  await bridge.waitForCall('updater.check', { since: 0 });
  await page.waitForTimeout(150);
  assert.deepEqual(await s.toasts(), []);
  await page.getByRole('button', { name: '设置', exact: true }).click();
  const layer = dialog(page, '设置：网络代理 · 自动导出 · 软件更新');
  assert.equal(await layer.getByTestId('update-note').count(), 0);
  assert.equal(await page.getByText(/更新 v/).count(), 0);
  await s.close();
});

// A manual check, by the updater's answer: the status line and the notice it gives.
const MANUAL_CHECKS = [
  { answer: () => null, text: '当前已是最新版本（v0.1.2）', kind: 'success' },
  {
    answer: () => {
      throw reject(PLACEHOLDER_FAILURE);
    },
    text: '当前为本地开发构建，正式发版后将自动连接阿里云更新源',
    kind: 'error',
  },
  {
    answer: () => {
      throw reject('update manifest signature is invalid');
    },
    text: '检查更新失败：update manifest signature is invalid',
    kind: 'error',
  },
];

test('a manual update check reports the outcome as note and notice', async () => {
  await Promise.all(
    MANUAL_CHECKS.map(async (c) => {
      let checks = 0;
      const s = await h.open({
        mode: 'desktop',
        clock: true,
        handlers: {
          'updater.check': () => {
            checks += 1;
            return checks === 1 ? null : c.answer();
          },
        },
      });
      const { page, bridge } = s;
      await page.clock.fastForward(3000);
      await bridge.waitForCall('updater.check', { since: 0 });
      await page.getByRole('button', { name: '设置', exact: true }).click();
      const layer = dialog(page, '设置：网络代理 · 自动导出 · 软件更新');
      await layer.getByRole('button', { name: '检查更新' }).click();
      await layer.getByTestId('update-note').filter({ hasText: c.text }).waitFor();
      assert.equal(await layer.getByTestId('update-note').innerText(), c.text);
      const toast = page.getByTestId('toast').filter({ hasText: c.text });
      await toast.waitFor();
      assert.equal(await toast.getAttribute('data-kind'), c.kind);
      assert.equal(checks, 2);
      await s.close();
    }),
  );
});

test('an update found in the background is installed with progress, then the process restarts', async () => {
  const notes = '修复导出文件名\n<b>新增</b> 3 套模板 <img src=x onerror="window.__hacked=1">';
  let install = deferred();
  const s = await h.open({
    mode: 'desktop',
    clock: true,
    handlers: {
      'updater.check': () => ({
        rid: 7,
        currentVersion: '0.1.2',
        version: '0.2.0',
        date: '2026-03-01T08:00:00Z',
        body: notes,
        rawJson: {},
      }),
      'updater.download_and_install': () => install.promise,
    },
  });
  const { page, bridge } = s;
  await page.clock.fastForward(3000);
  await page
    .getByTestId('toast')
    .filter({ hasText: '发现 Vantoro 新版本 v0.2.0，可点击顶部或设置页一键更新' })
    .waitFor();
  const badge = page.getByRole('button', { name: '更新 v0.2.0' });
  assert.equal(await badge.getAttribute('title'), '发现新版本 v0.2.0，点击打开更新面板');
  await badge.click();

  const layer = dialog(page, '设置：网络代理 · 自动导出 · 软件更新');
  const box = layer.getByTestId('update-box');
  await expectTexts(box, ['发现新版本 v0.2.0', '立即下载并重启更新']);
  // Release notes are text: the markup shows as typed and nothing of it runs.
  const shownNotes = layer.getByTestId('release-notes');
  assert.equal(await shownNotes.innerText(), notes);
  assert.equal(await shownNotes.locator('b, img').count(), 0);
  assert.equal(await page.evaluate(() => window.__hacked ?? null), null);
  await s.shot('update-available');

  const progress = (event, data) => bridge.emit('updater://download-progress', { rid: 7, event, data });
  const button = (label) => box.getByRole('button', { name: label });
  const bar = box.getByRole('progressbar').locator('div');

  // First attempt: the size stays unknown, then the install fails.
  await button('立即下载并重启更新').click();
  const first = await bridge.waitForCall('updater.download_and_install', { since: 0 });
  assert.deepEqual(first.args, { rid: 7 });
  await bridge.waitForListener('updater://download-progress');
  await progress('Started', { contentLength: null });
  await progress('Progress', { chunkLength: 4096 });
  await button('正在下载更新…').waitFor();
  assert.equal(await button('正在下载更新…').isDisabled(), true);
  assert.equal(await bar.evaluate((el) => el.style.width), '35%');
  install.reject('签名校验失败');
  await box.getByTestId('update-note').filter({ hasText: '下载或安装更新失败：签名校验失败' }).waitFor();
  await button('立即下载并重启更新').waitFor();
  assert.equal(await box.getByRole('progressbar').count(), 0);
  await page.getByTestId('toast').filter({ hasText: '自动更新失败：签名校验失败' }).waitFor();
  assert.equal(bridge.callsOf('process.restart').length, 0);

  // Second attempt: the percentage climbs to 100, then the process is restarted.
  install = deferred();
  await button('立即下载并重启更新').click();
  await bridge.waitForCall('updater.download_and_install', { since: first.at + 1 });
  await bridge.waitForListener('updater://download-progress');
  await progress('Started', { contentLength: 2000 });
  await button('正在下载更新 0%…').waitFor();
  assert.equal(await box.getByTestId('update-note').count(), 0, 'the last failure is not shown while a new try runs');
  await progress('Progress', { chunkLength: 500 });
  await button('正在下载更新 25%…').waitFor();
  assert.equal(await bar.evaluate((el) => el.style.width), '25%');
  await progress('Progress', { chunkLength: 1500 });
  await progress('Finished', null);
  await button('正在下载更新 100%…').waitFor();
  assert.equal(await bar.evaluate((el) => el.style.width), '100%');
  await s.shot('update-installing');
  assert.equal(bridge.callsOf('process.restart').length, 0, 'no restart before the install answers');
  install.resolve(null);
  const restart = await bridge.waitForCall('process.restart', { since: 0 });
  const installCall = bridge.callsOf('updater.download_and_install').at(-1);
  assert.ok(restart.at > installCall.at);
  await s.close();
});

test('Enter on 取消 cancels the deletion; Enter elsewhere confirms it once', async () => {
  const deletion = deferred();
  const s = await h.open({
    mode: 'desktop',
    bootstrap: bootstrapPayload(withImageCard),
    handlers: { delete_canvas_image_card: () => deletion.promise },
  });
  const { page, bridge } = s;
  const layer = dialog(page, '确认删除图片卡？');

  await page.getByRole('button', { name: '移除画布图片卡' }).click();
  await layer.getByRole('button', { name: '取消', exact: true }).focus();
  await page.keyboard.press('Enter');
  await layer.waitFor({ state: 'detached' });
  assert.equal(bridge.callsOf('delete_canvas_image_card').length, 0);

  await page.getByRole('button', { name: '移除画布图片卡' }).click();
  await layer.waitFor();
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await bridge.waitForCall('delete_canvas_image_card', { since: 0 });
  deletion.resolve(null);
  await page.getByTestId('toast').filter({ hasText: '已从画布移除图片卡（不会删除电脑原图文件）' }).waitFor();
  assert.deepEqual(
    bridge.callsOf('delete_canvas_image_card').map((c) => c.args),
    [{ imageCardId: IMAGE_CARD_ID }],
  );
  await s.close();
});

test('native file drops go to the zone under the pointer, never through the template picker backdrop', async () => {
  const library = bootstrapPayload().templateLibrary;
  const s = await h.open({
    mode: 'desktop',
    handlers: {
      create_canvas_image_cards_from_paths: () => [],
      import_dropped_templates_from_paths: () => library,
    },
  });
  const { page, bridge } = s;
  await bridge.waitForListener('vantoro://native-file-drop');
  const drop = (kind, x, y, paths, imagePaths = paths) =>
    bridge.emit('vantoro://native-file-drop', { kind, clientX: x, clientY: y, paths, imagePaths });
  const canvasPoint = { x: 1150, y: 500 };

  // Files that are not images: a notice, nothing imported.
  await drop('drop', canvasPoint.x, canvasPoint.y, ['/home/me/说明.pdf'], []);
  await page.getByTestId('toast').filter({ hasText: '当前仅支持拖入 PNG / JPG / WebP 格式的图片文件' }).waitFor();

  // Images onto the canvas: one card batch placed 140 up and left of the pointer.
  const flow = await page.evaluate(
    ([x, y]) => {
      const vp = document.querySelector('.react-flow__viewport');
      const m = new DOMMatrixReadOnly(getComputedStyle(vp).transform);
      const r = vp.getBoundingClientRect();
      return { x: (x - r.left) / m.a, y: (y - r.top) / m.d };
    },
    [canvasPoint.x, canvasPoint.y],
  );
  await drop('enter', canvasPoint.x, canvasPoint.y, ['/home/me/a.png', '/home/me/b.jpg']);
  await drop('drop', canvasPoint.x, canvasPoint.y, ['/home/me/a.png', '/home/me/b.jpg']);
  const onCanvas = await bridge.waitForCall('create_canvas_image_cards_from_paths', { since: 0 });
  assert.deepEqual(onCanvas.args.paths, ['/home/me/a.png', '/home/me/b.jpg']);
  assert.ok(Math.abs(onCanvas.args.startX - (flow.x - 140)) < 1, `startX ${onCanvas.args.startX} vs ${flow.x - 140}`);
  assert.ok(Math.abs(onCanvas.args.startY - (flow.y - 140)) < 1, `startY ${onCanvas.args.startY} vs ${flow.y - 140}`);

  // With the template picker open, its backdrop takes nothing (neither the sidebar's template
  // library nor the canvas under it), its panel takes the images into its group.
  await page.getByRole('button', { name: '模板库选图' }).first().click();
  const picker = dialog(page, '从精选封面模板库选图');
  await picker.waitFor();
  const sent = bridge.calls.length;
  for (const [x, y] of [
    [150, 450],
    [1380, 450],
  ]) {
    await drop('enter', x, y, ['/home/me/c.png']);
    await drop('drop', x, y, ['/home/me/c.png']);
  }
  await page.waitForTimeout(100);
  assert.deepEqual(bridge.calls.slice(sent).filter((c) => /import|create|apply/.test(c.cmd)), []);

  const panel = await page.locator('[data-drop-zone="template-library-modal"]').boundingBox();
  const px = panel.x + panel.width / 2;
  const py = panel.y + panel.height / 2;
  await drop('enter', px, py, ['/home/me/c.png', '/home/me/d.webp']);
  await page.getByTestId('template-drop-overlay').waitFor();
  await expectTexts(page.getByTestId('template-drop-overlay'), ['松手自动保存至模板库', '目标分组：「默认分组」']);
  await s.shot('template-picker-drop-light');
  await drop('drop', px, py, ['/home/me/c.png', '/home/me/d.webp']);
  const imported = await bridge.waitForCall('import_dropped_templates_from_paths', { since: sent });
  assert.deepEqual(imported.args, { groupId: 'grp_default', paths: ['/home/me/c.png', '/home/me/d.webp'] });
  await page.getByTestId('template-drop-overlay').waitFor({ state: 'detached' });
  await s.close();
});

test('files dragged inside the page onto the template picker: the panel saves the images, the backdrop takes nothing', async () => {
  const library = bootstrapPayload().templateLibrary;
  const s = await h.open({ mode: 'desktop', handlers: { import_custom_template_bytes: () => library } });
  const { page, bridge } = s;
  await page.getByRole('button', { name: '模板库选图' }).first().click();
  await dialog(page, '从精选封面模板库选图').waitFor();

  // Drags the files over an element and, unless told otherwise, drops them there; answers
  // whether each event's default action was prevented.
  const dragFiles = (selector, files, { dropIt = true } = {}) =>
    page.evaluate(
      ([sel, list, dropNow]) => {
        const el = document.querySelector(sel);
        const dt = new DataTransfer();
        for (const f of list) dt.items.add(new File([new Uint8Array(f.bytes)], f.name, { type: f.type }));
        const r = el.getBoundingClientRect();
        const at = { bubbles: true, cancelable: true, dataTransfer: dt, clientX: r.x + 4, clientY: r.y + 4 };
        const fire = (type) => !el.dispatchEvent(new DragEvent(type, at));
        const out = { enter: fire('dragenter'), over: fire('dragover') };
        if (dropNow) out.drop = fire('drop');
        return out;
      },
      [selector, files, dropIt],
    );
  const png = { name: '新模板.png', type: 'image/png', bytes: [137, 80, 78, 71] };
  const txt = { name: '说明.txt', type: 'text/plain', bytes: [120] };
  const panelChild = '[data-drop-zone="template-library-modal"] button[aria-pressed]';

  assert.deepEqual(await dragFiles(panelChild, [png, txt], { dropIt: false }), { enter: true, over: true });
  await expectTexts(page.getByTestId('template-drop-overlay'), ['松手自动保存至模板库', '目标分组：「默认分组」']);
  assert.equal((await dragFiles(panelChild, [png, txt])).drop, true);
  const saved = await bridge.waitForCall('import_custom_template_bytes', { since: 0 });
  assert.deepEqual(saved.args, { groupId: 'grp_default', title: '新模板', bytes: [137, 80, 78, 71] });
  await page.getByTestId('toast').filter({ hasText: '已保存模板「新模板」到「默认分组」' }).waitFor();
  await page.getByTestId('template-drop-overlay').waitFor({ state: 'detached' });

  await dragFiles(panelChild, [txt]);
  await page.getByTestId('toast').filter({ hasText: '当前仅支持拖入 PNG / JPG / WebP 格式的图片文件' }).waitFor();

  const before = bridge.calls.length;
  assert.deepEqual(await dragFiles('[role="dialog"]', [png]), { enter: true, over: true, drop: true });
  await page.waitForTimeout(100);
  assert.deepEqual(bridge.calls.slice(before).filter((c) => /import|create/.test(c.cmd)), []);
  assert.equal(bridge.callsOf('import_custom_template_bytes').length, 1);
  await s.close();
});

test('a maximised canvas hides the top bar and sidebar and lifts the notices', async () => {
  const s = await h.open({ mode: 'desktop' });
  const { page } = s;
  const stackTop = () => page.getByTestId('toast-stack').evaluate((el) => getComputedStyle(el).top);
  assert.equal(await stackTop(), '64px');
  await page.getByRole('button', { name: '最大化无限画布', exact: true }).click();
  await page.getByTestId('top-bar').waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('button', { name: '精选模板' }).count(), 0, 'the sidebar is gone too');
  assert.equal(await stackTop(), '16px');
  await s.bridge.waitForCall('set_window_fullscreen', { since: 0, pred: (a) => a.fullscreen === true });
  await s.close();
});
