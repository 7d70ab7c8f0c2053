// Result and image cards on the canvas: every state of a paid job as the generation events move
// it, retry, the cover actions, the full-size view, the drag-out strip, and the image card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, deferred, errorPayload } from './harness.mjs';
import { GEN_ID, batch, canvasBoot, drawn, imageCard, minimapPaths, node, resultCard, sleep } from './canvasFixtures.mjs';

const CARD_UPDATED = 'generation://card-updated';
const COVER = '/builtin/templates/tpl_cutout_001.webp';

let h;
before(async () => {
  h = await startHarness(import.meta.url);
});
after(() => h.close());

const faults = (s) => s.errors.filter((e) => !e.includes('ERR_BLOCKED_BY_CLIENT'));

async function waitForToast(s, text) {
  for (let i = 0; i < 100; i += 1) {
    if ((await s.toasts()).includes(text)) return;
    await sleep(30);
  }
  assert.fail(`no notice "${text}"; shown: ${JSON.stringify(await s.toasts())}`);
}

/** Fires a dragstart on the element and answers whether the page cancelled it. */
function dragStartCancelled(locator) {
  return locator.evaluate(
    (el) => !el.dispatchEvent(new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() })),
  );
}

test('a result card through queued, uploading, failed, retry, succeeded and cleared', async () => {
  let card;
  const boot = canvasBoot((b) => {
    card = resultCard(b, { status: 'queued', posX: 520, posY: 40 });
    b.activeProject.batches = [batch(b, { boundModel: 'nano-banana-pro' })];
    b.activeProject.resultCards = [card];
  });
  const retry = deferred();
  const s = await h.open({
    mode: 'desktop',
    bootstrap: boot,
    handlers: {
      retry_result_card: () => retry.promise,
      copy_cover_to_clipboard: () => null,
      promote_result_card: () => ({ ...boot.activeProject.generatorCards[0], id: 'gen_promoted', posX: 900, sourceResultCardId: card.id }),
      start_cover_native_drag: () => null,
    },
  });
  const { page, bridge } = s;
  const view = node(page, card.id);
  const emit = (patch) => bridge.emit(CARD_UPDATED, { ...card, ...patch });
  await bridge.waitForListener(CARD_UPDATED);

  await view.getByText('Nano Banana Pro 生成中…').waitFor();
  for (const text of ['⚡ ZAP! 渲染中', '完成后自动无损落盘至本机', '第 1 批', '3:4']) {
    assert.equal(await view.getByText(text, { exact: true }).count(), 1, text);
  }
  await s.shot('result-queued', view);

  await emit({ status: 'uploading', revision: 2 });
  await view.getByText('正在免流上传参考图…').waitFor();
  assert.equal(await view.getByText('Nano Banana Pro 生成中…').count(), 0);

  await emit({ status: 'failed', revision: 3, errorCode: 'KIE_TASK_FAILED', errorMessage: null });
  await view.getByText('该尺寸生成未成功').waitFor();
  assert.equal(await view.getByText('OOPS!').count(), 1);
  const header = view.getByText('第 1 批').locator('..');
  assert.deepEqual(
    await header.evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).color]),
    ['rgb(255, 46, 99)', 'rgb(255, 255, 255)'],
  );
  await s.shot('result-failed', view);

  // Two quick presses send one retry; the button is busy until the answer is in.
  const retryButton = view.getByRole('button', { name: '重试此尺寸' });
  await retryButton.click();
  await view.getByRole('button', { name: '提交重试中…' }).waitFor();
  assert.equal(await view.getByRole('button', { name: '提交重试中…' }).isDisabled(), true);
  await view.getByRole('button', { name: '提交重试中…' }).click({ force: true });
  await sleep(100);
  assert.equal(bridge.callsOf('retry_result_card').length, 1);
  assert.deepEqual(bridge.callsOf('retry_result_card')[0].args, { resultCardId: card.id });
  retry.resolve({ ...card, status: 'queued', attemptSeq: 2, revision: 1, errorCode: null, errorMessage: null });
  await view.getByText('Nano Banana Pro 生成中…').waitFor();
  await waitForToast(s, '正在重试 3:4 尺寸任务…');

  await emit({ status: 'succeeded', attemptSeq: 2, revision: 2, localFilePath: COVER, exportWarning: '自动导出失败：目标文件夹不可写' });
  const cover = view.getByRole('img', { name: '春季新品 (3:4 · 第1批)' });
  await cover.waitFor();
  assert.equal(await cover.getAttribute('data-src'), COVER);
  await drawn(cover, 1080);
  assert.equal(await cover.getAttribute('draggable'), 'false');
  assert.equal(await cover.getAttribute('title'), '按住拖动移动卡片，双击放大查看高清细节');
  assert.equal(await view.getByText('BOOM! 成片').count(), 1);
  assert.equal(await view.getByText('自动导出失败：目标文件夹不可写').count(), 1);
  await cover.hover();
  await s.shot('result-succeeded-hover', view);

  await view.getByRole('button', { name: '复制图片' }).click();
  const copied = await bridge.waitForCall('copy_cover_to_clipboard', { since: 0 });
  assert.deepEqual(copied.args, { filePath: COVER });
  await waitForToast(s, '已复制高清封面到系统剪贴板，可直接 Cmd/Ctrl+V 粘贴');

  // Save as: a saved path, a cancelled dialog (nothing shown), a failure (its message).
  const answers = [() => '/home/u/封面.png', () => null, () => { throw errorPayload('STORAGE_ERROR', '存储错误：磁盘已满'); }];
  bridge.handle({ export_cover_dialog: () => answers.shift()() });
  await view.getByRole('button', { name: '另存为' }).click();
  const saved = await bridge.waitForCall('export_cover_dialog', { since: 0 });
  assert.deepEqual(saved.args, { srcPath: COVER, suggestedName: '春季新品_3x4_000123.png' });
  await waitForToast(s, '高清封面已另存到本地');
  const shownBefore = (await s.toasts()).length;
  await view.getByRole('button', { name: '另存为' }).click();
  await sleep(200);
  assert.equal((await s.toasts()).length, shownBefore);
  await view.getByRole('button', { name: '另存为' }).click();
  await waitForToast(s, '存储错误：磁盘已满');

  await view.getByRole('button', { name: '作为参考图继续生成' }).click();
  const promoted = await bridge.waitForCall('promote_result_card', { since: 0 });
  assert.deepEqual(promoted.args, { resultCardId: card.id });
  await node(page, 'gen_promoted').waitFor();

  // The full-size view, from the zoom button and from a double-click on the cover.
  const lightbox = page.getByRole('dialog', { name: '高清封面大图预览' });
  await cover.hover();
  await view.getByRole('button', { name: '放大查看高清封面' }).click();
  await lightbox.waitFor();
  assert.equal(await lightbox.locator('img').getAttribute('src'), COVER);
  await page.keyboard.press('Escape');
  await lightbox.waitFor({ state: 'detached' });
  await cover.dblclick();
  await lightbox.waitFor();
  await page.keyboard.press('Escape');
  await lightbox.waitFor({ state: 'detached' });

  // Inside the shell the strip hands the file to a system drag instead of the web drag.
  const strip = view.getByText('按住此处拖进剪映 / 微信');
  assert.equal(await strip.getAttribute('title'), '按住此条可将封面直接拖进剪映 / 微信 / 访达');
  assert.equal(await dragStartCancelled(strip), true);
  const dragged = await bridge.waitForCall('start_cover_native_drag', { since: 0 });
  assert.deepEqual(dragged.args, { filePath: COVER });

  await view.getByRole('button', { name: '移除结果卡节点' }).click();
  await page.getByRole('dialog', { name: '确认删除结果卡？' }).waitFor();
  await page.getByRole('button', { name: '取消', exact: true }).click();

  // The history cover was deleted: the card keeps its place without picture or actions.
  await emit({ status: 'succeeded', attemptSeq: 2, revision: 3, localFilePath: null, exportWarning: null });
  await view.getByText('原图已从历史成片库清理').waitFor();
  assert.equal(await view.getByRole('button', { name: '复制图片' }).count(), 0);
  assert.equal(await view.locator('img, canvas').count(), 0);
  assert.deepEqual(bridge.commands().filter((c) => c.startsWith('delete_')), []);
  assert.deepEqual(faults(s), []);
  await s.close();
});

test('the image box follows the ratio: tallest 9:16, then 3:4 (also for other ratios), 4:3, 16:9', async () => {
  const ratios = ['9:16', '3:4', '1:1', '4:3', '16:9'];
  const cards = {};
  const boot = canvasBoot((b) => {
    b.activeProject.resultCards = ratios.map((aspectRatio, i) => {
      const c = resultCard(b, { aspectRatio, status: 'generating', posX: 480 + 300 * i, posY: 40 });
      cards[aspectRatio] = c;
      return c;
    });
    b.activeProject.viewport = { x: -400, y: 0, zoom: 0.6 };
  });
  const s = await h.open({ mode: 'desktop', bootstrap: boot });
  const { page } = s;
  const shapes = {};
  for (const ratio of ratios) {
    const box = await node(page, cards[ratio].id).locator('.vantoro-shimmer').locator('..').boundingBox();
    shapes[ratio] = Math.round((box.width / box.height) * 100) / 100;
  }
  assert.deepEqual(shapes, { '9:16': 0.56, '3:4': 0.75, '1:1': 0.75, '4:3': 1.33, '16:9': 1.78 });
  await s.shot('result-ratios');
  await s.close();
});

test('image cards: size badge, drag-out tag inside the shell, promotion, copy and save, a missing picture', async () => {
  let withSize;
  let noSize;
  let missing;
  const boot = canvasBoot((b) => {
    withSize = imageCard(b, { title: '  产品主图  ', localFilePath: COVER, posX: 520, posY: 40 });
    noSize = imageCard(b, { title: '', naturalWidth: 0, naturalHeight: 0, localFilePath: COVER, posX: 840, posY: 40 });
    missing = imageCard(b, { title: '丢失', localFilePath: '', posX: 520, posY: 560 });
    b.activeProject.imageCards = [withSize, noSize, missing];
  });
  const s = await h.open({
    mode: 'desktop',
    bootstrap: boot,
    handlers: {
      promote_image_card: () => ({ ...boot.activeProject.generatorCards[0], id: 'gen_from_image', posX: 900, posY: 560, sourceResultCardId: withSize.id }),
      copy_cover_to_clipboard: () => null,
      export_cover_dialog: () => '/home/u/a.png',
      start_cover_native_drag: () => null,
    },
  });
  const { page, bridge } = s;
  const a = node(page, withSize.id);
  const b = node(page, noSize.id);
  const c = node(page, missing.id);

  assert.equal(await a.getByText('产品主图', { exact: true }).getAttribute('title'), '产品主图');
  assert.equal(await b.getByText('本地图片卡', { exact: true }).count(), 1);
  await drawn(a.getByRole('img', { name: '产品主图' }), 1080);
  await a.getByRole('img', { name: '产品主图' }).hover();
  await a.getByText('600 × 800').waitFor({ state: 'visible' });
  await s.shot('image-card-hover', a);
  await b.getByRole('img', { name: '本地图片卡' }).hover();
  assert.equal(await b.getByText('×').count(), 0);
  assert.equal(await c.getByText('图片资源不可用').count(), 1);
  assert.equal(await c.locator('img, canvas').count(), 0);

  const tag = a.getByText('拖出原图');
  assert.equal(await tag.getAttribute('title'), '按住此标签可将图片直接拖进剪映 / 微信 / 访达');
  assert.equal(await dragStartCancelled(tag), true);
  assert.deepEqual((await bridge.waitForCall('start_cover_native_drag', { since: 0 })).args, { filePath: COVER });

  await a.getByRole('button', { name: '复制图片' }).click();
  assert.deepEqual((await bridge.waitForCall('copy_cover_to_clipboard', { since: 0 })).args, { filePath: COVER });
  await waitForToast(s, '已复制图片到系统剪贴板');
  await a.getByRole('button', { name: '另存为' }).click();
  assert.deepEqual((await bridge.waitForCall('export_cover_dialog', { since: 0 })).args, {
    srcPath: COVER,
    suggestedName: '产品主图_3x4_000123.png',
  });
  await waitForToast(s, '图片已另存到本地');

  // Without a file, copy and save do nothing.
  const before = bridge.commands().length;
  await c.getByRole('button', { name: '复制图片' }).click();
  await c.getByRole('button', { name: '另存为' }).click();
  await sleep(200);
  assert.deepEqual(bridge.commands().slice(before), []);

  await a.getByRole('button', { name: '作为参考图继续生成' }).click();
  assert.deepEqual((await bridge.waitForCall('promote_image_card', { since: 0 })).args, { imageCardId: withSize.id });
  await node(page, 'gen_from_image').waitFor();
  await waitForToast(s, '已基于该图片向右创建封面生成器卡');
  // The promote edge joins the image card to its new generator card.
  await page.locator(`.react-flow__edge[data-id="edge_promote_${withSize.id}_gen_from_image"]`).waitFor();

  await a.getByRole('button', { name: '移除画布图片卡' }).click();
  const confirm = page.getByRole('dialog', { name: '确认删除图片卡？' });
  await confirm.waitFor();
  assert.match(await confirm.innerText(), /「产品主图」/);
  assert.deepEqual(faults(s), []);
  await s.close();
});

test('in the preview a dispatched card runs, finishes with its cover, and its strip leaves the web drag alone', async () => {
  const s = await h.open({ mode: 'preview' });
  const { page } = s;
  await page.getByRole('button', { name: '配置 Kie 算力 Key' }).click();
  await page.getByPlaceholder('粘贴你的 Kie.ai Bearer API Key…').fill('sk-preview-123456');
  await page.getByRole('button', { name: '验证并保存 Key' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });

  // The workflow that needs no portrait photo.
  await page.getByRole('button', { name: /免传人像直接改模板/ }).click();
  // Fit the card into the view so that its dispatch button is clear of the docks.
  await page.getByRole('button', { name: '居中适配查看全部卡片' }).click();
  await sleep(400);
  await page.getByRole('button', { name: /^立即生成/ }).click();
  // Both cards in the navigation window.
  for (let i = 0; (await minimapPaths(page)).reduce((n, [, cards]) => n + cards, 0) !== 2; i += 1) {
    assert.ok(i < 100, 'the navigation window never showed both cards');
    await sleep(50);
  }
  await page.getByRole('button', { name: '居中适配查看全部卡片' }).click();
  const result = page.locator('.react-flow__node-resultCard').first();
  await result.waitFor();
  await result.locator('canvas[data-src]').waitFor({ timeout: 5000 });
  assert.equal(await result.getByText('BOOM! 成片').count(), 1);
  const strip = result.getByText('按住此处拖进剪映 / 微信');
  assert.equal(await dragStartCancelled(strip), false);
  assert.equal(await page.locator('.react-flow__edge').count(), 1);
  await s.shot('preview-dispatched');
  assert.deepEqual(faults(s), []);
  await s.close();
});

// Defined before the page's script so that React reports each commit: the ids of the card
// nodes whose component ran in it are collected in window.__cardRenders.
function commitProbe() {
  window.__cardRenders = [];
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject() {
      return 1;
    },
    checkDCE() {},
    onScheduleFiberRoot() {},
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    // A component ran in this commit when React reconciled its fiber (the children of a fiber
    // that bailed out stay the same objects) and flagged it as having performed work.
    onCommitFiberRoot(_id, root) {
      const record = (fiber) => {
        const id = fiber.memoizedProps?.data?.id;
        if (typeof fiber.type === 'function' && typeof id === 'string' && (fiber.flags & 1) === 1) {
          window.__cardRenders.push(id);
        }
      };
      const mounted = (fiber) => {
        record(fiber);
        for (let c = fiber.child; c; c = c.sibling) mounted(c);
      };
      const walk = (next, prev) => {
        record(next);
        if (next.child === prev.child) return;
        for (let c = next.child; c; c = c.sibling) {
          if (c.alternate) walk(c, c.alternate);
          else mounted(c);
        }
      };
      if (root.current.alternate) walk(root.current, root.current.alternate);
    },
  };
}

test('an event for one result card re-renders that card alone', async () => {
  let a;
  let b;
  let c;
  const boot = canvasBoot((bt) => {
    a = resultCard(bt, { posX: 520, posY: 40 });
    b = resultCard(bt, { posX: 820, posY: 40 });
    c = resultCard(bt, { posX: 520, posY: 620, status: 'succeeded', localFilePath: COVER });
    bt.activeProject.batches = [batch(bt)];
    bt.activeProject.resultCards = [a, b, c];
    bt.activeProject.imageCards = [imageCard(bt, { posX: 820, posY: 620, localFilePath: COVER })];
  });
  const s = await h.open({ mode: 'desktop', bootstrap: boot });
  const { page, bridge } = s;
  await page.addInitScript(commitProbe);
  await page.reload();
  await page.locator('[data-testid="top-bar"]').waitFor();
  await drawn(node(page, c.id).locator('canvas[data-src]'), 1080);
  await bridge.waitForListener(CARD_UPDATED);
  await sleep(500);

  const rendersFor = async (card) => {
    await page.evaluate(() => {
      window.__cardRenders = [];
    });
    await bridge.emit(CARD_UPDATED, card);
    await sleep(400);
    return page.evaluate(() => [...new Set(window.__cardRenders)]);
  };
  assert.deepEqual(await rendersFor({ ...a, status: 'succeeded', revision: 2, localFilePath: COVER }), [a.id]);
  assert.deepEqual(await rendersFor({ ...b, status: 'failed', revision: 2, errorMessage: '超时' }), [b.id]);
  await node(page, b.id).getByText('超时').waitFor();
  // An event of another project renders no card at all.
  assert.deepEqual(await rendersFor({ ...c, projectId: 'proj_other', revision: 7 }), []);
  assert.deepEqual(faults(s), []);
  await s.close();
});
