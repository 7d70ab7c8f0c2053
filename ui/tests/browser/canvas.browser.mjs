// The infinite canvas through the injected bridge: zoom buttons, edge looks by status, the
// keyboard rules, interaction modes and the debounced layout save.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { bootstrapPayload, startHarness } from './harness.mjs';
import {
  GEN_ID,
  batch,
  canvasBoot,
  centreOf,
  clientOf,
  dragFrom,
  minimapPaths,
  node,
  projectId,
  resultCard,
  sleep,
} from './canvasFixtures.mjs';

let h;
before(async () => {
  h = await startHarness(import.meta.url);
});
after(() => h.close());

async function waitForText(locator, text, timeout = 3000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = (await locator.innerText()).trim();
    if (last === text) return;
    await sleep(20);
  }
  assert.fail(`expected "${text}", still "${last}"`);
}

/** Waits until the view stops moving (the zoom animations run 150–220 ms). */
async function viewSettled(page) {
  let before = null;
  for (let i = 0; i < 100; i += 1) {
    const now = await page.locator('.react-flow__viewport').getAttribute('style');
    if (now === before) return;
    before = now;
    await sleep(60);
  }
}

test('zoom-in from 100 % reads 125, 156, 195, 244, then 250 % and stops; the percentage returns to 100 %', async () => {
  const s = await h.open({ mode: 'desktop', bootstrap: canvasBoot() });
  const { page, bridge } = s;
  const zoomIn = page.getByRole('button', { name: '放大画布' });
  const percent = page.getByRole('button', { name: '重置缩放比例为100%' });
  await waitForText(percent, '100%');
  for (const label of ['125%', '156%', '195%', '244%', '250%']) {
    assert.equal(await zoomIn.isDisabled(), false);
    await zoomIn.click();
    await waitForText(percent, label);
    await viewSettled(page);
  }
  assert.equal(await zoomIn.isDisabled(), true);
  await s.shot('zoom-250');

  const since = bridge.calls.length;
  await percent.click();
  await waitForText(percent, '100%');
  // The animated reset ends in a viewport report: one save with the view and every card.
  const save = await bridge.waitForCall('save_canvas_layout', { since, pred: (a) => a.viewport?.zoom === 1 });
  assert.equal(save.args.projectId, projectId(canvasBoot()));
  assert.deepEqual(save.args.positions, [{ id: GEN_ID, nodeKind: 'generator', posX: 40, posY: 40 }]);
  assert.deepEqual(s.errors, []);
  await s.close();
});

async function edgeLook(page, edgeId) {
  return page.evaluate((id) => {
    const g = document.querySelector(`.react-flow__edge[data-id="${id}"]`);
    if (!g) return null;
    const path = getComputedStyle(g.querySelector('path.react-flow__edge-path'));
    const text = g.querySelector('.react-flow__edge-text') ?? document.querySelector(`[data-id="${id}"] text`);
    const bg = g.querySelector('.react-flow__edge-textbg');
    return {
      stroke: path.stroke,
      width: path.strokeWidth,
      dashes: path.strokeDasharray,
      animated: g.classList.contains('animated'),
      label: text?.textContent ?? null,
      labelInk: text ? getComputedStyle(text).fill : null,
      labelBg: bg ? getComputedStyle(bg).fill : null,
    };
  }, edgeId);
}

async function waitForEdge(page, edgeId, pred) {
  let look = null;
  for (let i = 0; i < 100; i += 1) {
    look = await edgeLook(page, edgeId);
    if (look && pred(look)) return look;
    await sleep(30);
  }
  assert.fail(`edge ${edgeId} never matched; last ${JSON.stringify(look)}`);
}

test('a batch edge is dashed orange while its job runs, solid green on success, solid magenta with white text on failure', async () => {
  let ok;
  let bad;
  const boot = canvasBoot((b) => {
    ok = resultCard(b, { posX: 560, posY: 40 });
    bad = resultCard(b, { posX: 560, posY: 620, aspectRatio: '16:9', batchIndex: 2 });
    b.activeProject.batches = [batch(b)];
    b.activeProject.resultCards = [ok, bad];
  });
  const s = await h.open({ mode: 'desktop', bootstrap: boot });
  const { page, bridge } = s;
  const okEdge = `edge_batch_${GEN_ID}_${ok.id}`;
  const badEdge = `edge_batch_${GEN_ID}_${bad.id}`;

  const running = await waitForEdge(page, okEdge, () => true);
  assert.deepEqual(running, {
    stroke: 'rgb(255, 153, 0)',
    width: '3.8px',
    dashes: '8px, 5px',
    animated: true,
    label: '第1批 · 3:4',
    labelInk: 'rgb(17, 17, 17)',
    labelBg: 'rgb(255, 214, 0)',
  });
  await s.shot('edges-running');

  await bridge.waitForListener('generation://card-updated');
  await bridge.emit('generation://card-updated', {
    ...ok,
    status: 'succeeded',
    revision: 2,
    updatedAt: ok.updatedAt + 5,
    localFilePath: '/builtin/templates/tpl_cutout_001.webp',
  });
  await bridge.emit('generation://card-updated', {
    ...bad,
    status: 'failed',
    revision: 2,
    updatedAt: bad.updatedAt + 5,
    errorCode: 'KIE_TASK_FAILED',
    errorMessage: '内容审核未通过',
  });
  const done = await waitForEdge(page, okEdge, (l) => l.stroke === 'rgb(0, 200, 83)');
  assert.deepEqual(done, {
    stroke: 'rgb(0, 200, 83)',
    width: '3px',
    dashes: 'none',
    animated: false,
    label: '第1批 · 3:4',
    labelInk: 'rgb(17, 17, 17)',
    labelBg: 'rgb(255, 214, 0)',
  });
  const failed = await waitForEdge(page, badEdge, (l) => l.stroke === 'rgb(255, 46, 99)');
  assert.deepEqual(failed, {
    stroke: 'rgb(255, 46, 99)',
    width: '3px',
    dashes: 'none',
    animated: false,
    label: '第2批 · 16:9',
    labelInk: 'rgb(255, 255, 255)',
    labelBg: 'rgb(255, 46, 99)',
  });
  await s.shot('edges-done-and-failed');
  assert.deepEqual(s.errors, []);
  await s.close();
});

// A desktop session of the default project with one result card right of its generator card.
async function openWithResult() {
  let r;
  const boot = canvasBoot((b) => {
    r = resultCard(b, { posX: 560, posY: 40 });
    b.activeProject.resultCards = [r];
  });
  const s = await h.open({ mode: 'desktop', bootstrap: boot });
  const toolbar = s.page.getByRole('toolbar', { name: '已框选卡片批量操作栏' });
  return { s, r, page: s.page, bridge: s.bridge, toolbar };
}

test('Delete on selected cards opens the confirmation and deletes nothing; Delete in a text field edits the text', async () => {
  const { s, r, page, bridge, toolbar } = await openWithResult();

  await node(page, r.id).getByText('第 1 批').click();
  await waitForText(toolbar.locator('span').first(), '已选中 1 张卡片（结果卡 1）');
  await page.keyboard.press('Delete');
  const one = page.getByRole('dialog', { name: '确认删除结果卡？' });
  await one.waitFor();
  assert.match(await one.innerText(), /春季新品 \(3:4 · 第1批\)/);
  await s.shot('delete-one');
  await one.getByRole('button', { name: '取消', exact: true }).click();
  await one.waitFor({ state: 'detached' });

  await page.keyboard.press('Control+A');
  await waitForText(toolbar.locator('span').first(), '已选中 2 张卡片（生成卡 1 · 结果卡 1）');
  assert.equal(await toolbar.getByRole('button', { name: '批量删除已选卡片' }).innerText(), '批量删除已选 (2)');
  await page.keyboard.press('Backspace');
  const both = page.getByRole('dialog', { name: '确认删除选中的 2 张画布卡片？' });
  await both.waitFor();
  await both.getByRole('button', { name: '取消', exact: true }).click();
  await both.waitFor({ state: 'detached' });

  // Typing in the generator card's title: Backspace and Delete edit the text, nothing else.
  const title = node(page, GEN_ID).locator('input[type="text"]').first();
  const before = await title.inputValue();
  await title.click();
  await page.keyboard.press('End');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Home');
  await page.keyboard.press('Delete');
  assert.equal(await title.inputValue(), before.slice(1, -1));
  await sleep(150);
  assert.equal(await page.getByRole('dialog').count(), 0);

  const deletes = bridge.commands().filter((c) => c.startsWith('delete_'));
  assert.deepEqual(deletes, []);
  assert.deepEqual(s.errors, []);
  await s.close();
});

test('Escape clears the selection, but while maximized leaves the maximized state and keeps it', async () => {
  const { s, page, bridge, toolbar } = await openWithResult();

  await page.keyboard.press('Control+a');
  await toolbar.waitFor();
  await page.keyboard.press('Escape');
  await toolbar.waitFor({ state: 'detached' });

  await page.keyboard.press('Meta+A');
  await toolbar.waitFor();
  const since = bridge.calls.length;
  await page.getByRole('button', { name: '最大化无限画布' }).click();
  await bridge.waitForCall('set_window_fullscreen', { since, pred: (a) => a.fullscreen === true });
  await page.getByRole('button', { name: '退出全屏画布 (Esc)' }).waitFor();
  assert.equal(await page.locator('[data-testid="top-bar"]').count(), 0);
  await s.shot('maximized-with-selection');

  const beforeEscape = bridge.calls.length;
  await page.keyboard.press('Escape');
  await bridge.waitForCall('set_window_fullscreen', { since: beforeEscape, pred: (a) => a.fullscreen === false });
  await page.locator('[data-testid="top-bar"]').waitFor();
  await waitForText(toolbar.locator('span').first(), '已选中 2 张卡片（生成卡 1 · 结果卡 1）');
  assert.deepEqual(s.errors, []);
  await s.close();
});

test('in select mode a left drag boxes cards; holding Space makes it pan until released', async () => {
  let r;
  const boot = canvasBoot((b) => {
    r = resultCard(b, { posX: 900, posY: 300 });
    b.activeProject.resultCards = [r];
  });
  const s = await h.open({ mode: 'desktop', bootstrap: boot });
  const { page } = s;
  const toolbar = page.getByRole('toolbar', { name: '已框选卡片批量操作栏' });
  const viewport = page.locator('.react-flow__viewport');

  const selectMode = page.getByRole('button', { name: '拉框框选模式' });
  await selectMode.click();
  assert.equal(await selectMode.getAttribute('aria-pressed'), 'true');
  assert.equal(await page.getByRole('button', { name: '抓手平移模式' }).getAttribute('aria-pressed'), 'false');
  await page.getByRole('button', { name: '全选画布卡片' }).waitFor();

  // Empty canvas between the two cards, dragged over part of the result card.
  const start = await clientOf(page, 600, 200);
  const at = await viewport.getAttribute('style');
  await dragFrom(page, start, 400, 200, 8);
  await waitForText(toolbar.locator('span').first(), '已选中 1 张卡片（结果卡 1）');
  assert.equal(await viewport.getAttribute('style'), at);
  await page.keyboard.press('Escape');
  await toolbar.waitFor({ state: 'detached' });

  await page.keyboard.down('Space');
  await dragFrom(page, start, 400, 200, 8);
  await page.keyboard.up('Space');
  await sleep(100);
  assert.notEqual(await viewport.getAttribute('style'), at);
  assert.equal(await toolbar.count(), 0);
  // The space bar did not press the focused mode button either.
  assert.equal(await selectMode.getAttribute('aria-pressed'), 'true');
  await s.shot('space-panned');
  assert.deepEqual(s.errors, []);
  await s.close();
});

// The two timed premises (the second drag begins, and the project switch comes, within the save's
// 320 ms delay) depend on how fast the machine answers; on a busy machine an attempt whose premise
// did not hold proves nothing either way, so it is tried again on a fresh page.
async function dragsAndSwitchWithinTheSaveDelay() {
  let r;
  const other = {
    id: 'proj_other',
    name: '第二个画布',
    generatorCount: 0,
    resultCount: 0,
    createdAt: 1764000000,
    updatedAt: 1764000000,
  };
  const boot = canvasBoot((b) => {
    r = resultCard(b, { posX: 560, posY: 40 });
    b.activeProject.resultCards = [r];
    b.projects.push(other);
  });
  const otherBundle = {
    project: other,
    viewport: { x: 0, y: 0, zoom: 1 },
    generatorCards: [],
    batches: [],
    resultCards: [],
    imageCards: [],
  };
  const s = await h.open({ mode: 'desktop', bootstrap: boot, handlers: { load_project: () => otherBundle } });
  const { page, bridge } = s;

  const genHeader = await centreOf(node(page, GEN_ID).getByText('封面生成器卡').first());
  const resHeader = await centreOf(node(page, r.id).getByText('第 1 批'));
  const first = await dragFrom(page, genHeader, 30, 20);
  const second = await dragFrom(page, resHeader, 40, 10);
  const save = await bridge.waitForCall('save_canvas_layout');
  await sleep(700);
  const gap = second.startedAt - first.endedAt;
  if (gap >= 320) {
    await s.close();
    return `the second drag began ${gap} ms after the first ended`;
  }
  assert.equal(bridge.callsOf('save_canvas_layout').length, 1);
  // Both cards moved, and the one save carries every card where it now is on screen.
  const shown = await page.evaluate(() =>
    Array.from(document.querySelectorAll('.react-flow__node')).map((el) => {
      const m = /translate\(([-\d.]+)px, ([-\d.]+)px\)/.exec(el.style.transform);
      return [el.dataset.id, Number(m[1]), Number(m[2])];
    }),
  );
  assert.deepEqual(save.args, {
    projectId: projectId(boot),
    viewport: null,
    positions: [
      { id: GEN_ID, nodeKind: 'generator', posX: shown[0][1], posY: shown[0][2] },
      { id: r.id, nodeKind: 'result', posX: shown[1][1], posY: shown[1][2] },
    ],
  });
  assert.deepEqual([shown[0][0], shown[1][0]], [GEN_ID, r.id]);
  assert.ok(shown[0][1] > 40 && shown[0][2] > 40 && shown[1][1] > 560 && shown[1][2] > 40);

  await page.getByRole('button', { name: '画布工程' }).click();
  const row = page.locator('li[data-project-id="proj_other"]');
  await row.waitFor();
  const since = bridge.calls.length;
  const genNow = await centreOf(node(page, GEN_ID).getByText('封面生成器卡').first());
  const { endedAt: stop } = await dragFrom(page, genNow, 25, 0);
  await row.click();
  await bridge.waitForCall('load_project', { since });
  const switched = Date.now() - stop;
  await node(page, GEN_ID).waitFor({ state: 'detached' });
  await sleep(700);
  if (switched >= 320) {
    await s.close();
    return `the switch came ${switched} ms after the drag`;
  }
  assert.equal(bridge.callsOf('save_canvas_layout').length, 1);
  assert.deepEqual(s.errors, []);
  await s.close();
  return null;
}

test('two card drags within 320 ms send one layout save of every card; a project switch within 320 ms sends none', async () => {
  const missed = [];
  for (let attempt = 0; attempt < 4; attempt += 1) {
    const premiseMissed = await dragsAndSwitchWithinTheSaveDelay();
    if (premiseMissed === null) return;
    missed.push(premiseMissed);
  }
  assert.fail(`the machine was too slow for the 320 ms premises: ${missed.join('; ')}`);
});

test('the surroundings: minimap caption with the pointer, minimap switch, new card, arrange, sidebar and maximize buttons', async () => {
  const boot = canvasBoot(null, { gx: 600, gy: 40 });
  const s = await h.open({
    mode: 'desktop',
    bootstrap: boot,
    handlers: {
      create_generator_card: (args) => ({ ...boot.activeProject.generatorCards[0], id: 'gen_blank', posX: 80, posY: 700, workflowId: args.workflowId }),
      auto_arrange_project: () => boot.activeProject,
    },
  });
  const { page, bridge } = s;
  const caption = page.getByText(/^画布导航 · 视野框可拖动/);
  assert.equal((await caption.innerText()).trim(), '画布导航 · 视野框可拖动');
  const at = await clientOf(page, 300, 200);
  await page.mouse.move(at.x, at.y);
  await waitForText(caption, '画布导航 · 视野框可拖动 (300, 200)');
  await page.mouse.move(5, 5);
  await waitForText(caption, '画布导航 · 视野框可拖动');

  assert.equal(await page.getByLabel('无限画布全局卡片导航小窗口').count(), 1);
  await page.getByRole('button', { name: '隐藏画布导航小窗口' }).click();
  await page.getByRole('button', { name: '显示画布导航小窗口' }).waitFor();
  assert.equal(await page.getByLabel('无限画布全局卡片导航小窗口').count(), 0);
  assert.equal(await caption.count(), 0);
  await page.getByRole('button', { name: '显示画布导航小窗口' }).click();
  const map = page.getByLabel('无限画布全局卡片导航小窗口');
  await map.waitFor();

  // The navigation window draws the card in its colour; a drag in it moves the view, the wheel
  // over it zooms, and both end in a layout save.
  assert.deepEqual(await minimapPaths(page), [['rgb(255, 214, 0)', 1]]);
  const view = () => page.locator('.react-flow__viewport').getAttribute('style');
  const shownBefore = await view();
  let mapSince = bridge.calls.length;
  await dragFrom(page, await centreOf(map), 30, 20);
  await viewSettled(page);
  assert.notEqual(await view(), shownBefore);
  const panned = await bridge.waitForCall('save_canvas_layout', { since: mapSince });
  assert.equal(panned.args.viewport.zoom, 1);
  mapSince = bridge.calls.length;
  await page.mouse.move((await centreOf(map)).x, (await centreOf(map)).y);
  await page.mouse.wheel(0, -300);
  const zoomed = await bridge.waitForCall('save_canvas_layout', {
    since: mapSince,
    pred: (a) => a.viewport.zoom > 1,
  });
  assert.ok(zoomed.args.viewport.zoom > 1);

  await page.getByRole('button', { name: '新建空白生成卡' }).click();
  const created = await bridge.waitForCall('create_generator_card', { since: 0 });
  assert.deepEqual(
    [created.args.projectId, created.args.workflowId, created.args.posX, created.args.posY],
    [projectId(boot), 'viral_cover_recreate_v1', null, null],
  );
  await node(page, 'gen_blank').waitFor();
  await page.getByRole('button', { name: '一键整理布局' }).click();
  assert.deepEqual((await bridge.waitForCall('auto_arrange_project', { since: 0 })).args, { projectId: projectId(boot) });

  // Maximized: the switch turns red and reads "退出…"; the top-left button brings the sidebar back.
  assert.equal(await page.getByRole('button', { name: '展开左侧模板与工作流栏' }).count(), 0);
  const since = bridge.calls.length;
  await page.getByRole('button', { name: '最大化无限画布' }).click();
  const leave = page.getByRole('button', { name: '退出全屏无限画布' });
  await leave.waitFor();
  assert.equal(await leave.getAttribute('title'), '退出全屏无限画布 (Esc)');
  await page.mouse.move(5, 5);
  await sleep(300);
  assert.equal(await leave.evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(255, 46, 99)');
  await s.shot('maximized');
  await page.getByRole('button', { name: '展开左侧模板与工作流栏' }).click();
  await bridge.waitForCall('set_window_fullscreen', { since, pred: (a) => a.fullscreen === false });
  await page.locator('[data-testid="top-bar"]').waitFor();
  await page.getByRole('button', { name: '最大化无限画布' }).waitFor();
  assert.equal(await page.getByRole('button', { name: '展开左侧模板与工作流栏' }).count(), 0);
  assert.deepEqual(s.errors, []);
  await s.close();
});

test('a large project draws only the cards in view, also on its first render', async () => {
  const boot = bootstrapPayload();
  const gen = boot.activeProject.generatorCards[0];
  // 300 result cards in a wide grid, nearly all of them far outside the 1440 × 900 view.
  const results = [];
  for (let i = 0; i < 300; i += 1) {
    results.push(
      resultCard(boot, {
        generatorCardId: gen.id,
        posX: 600 + (i % 30) * 340,
        posY: 80 + Math.floor(i / 30) * 600,
        status: 'succeeded',
      }),
    );
  }
  boot.activeProject.resultCards = results;
  boot.activeProject.viewport = { x: 0, y: 0, zoom: 1 };
  const s = await h.open({ mode: 'desktop', bootstrap: boot, wait: 'none' });
  // Count every card element the library ever mounts, from before the page's script runs.
  await s.page.addInitScript(() => {
    window.__mountedCards = 0;
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n.nodeType === 1 && n.classList.contains('react-flow__node')) window.__mountedCards += 1;
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
  await s.page.reload();
  await s.page.locator('[data-testid="top-bar"]').waitFor();
  await s.page.locator('.react-flow__node').first().waitFor();
  await sleep(500);
  const mounted = await s.page.evaluate(() => window.__mountedCards);
  const inView = await s.page.locator('.react-flow__node').count();
  assert.ok(inView > 0 && inView < 30, `cards on screen: ${inView}`);
  assert.ok(mounted < 60, `cards ever mounted: ${mounted} of 301`);
  await s.close();
});
