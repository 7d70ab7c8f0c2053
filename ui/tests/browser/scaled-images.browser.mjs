// Images in small boxes are canvases drawn from a bitmap decoded at the box's size: each box
// holds box-sized pixels of its real file, laid out and fitted exactly as the plain image it
// replaces, follows its file when the address changes, and is that plain image when the file
// cannot be drawn.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { batch, canvasBoot, drawn, imageCard, node, resultCard } from './canvasFixtures.mjs';

const CARD_UPDATED = 'generation://card-updated';
const TEMPLATE = '/builtin/templates/tpl_cutout_001.webp'; // 1080 × 1440
const OTHER = '/builtin/templates/tpl_cutout_005.webp'; // 704 × 938

let h;
before(async () => {
  h = await startHarness(import.meta.url);
});
after(() => h.close());

/** A tall striped PNG (120 × 480) as a data address: taller than the image card's 380 px limit. */
function tallPng(page) {
  return page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 120;
    c.height = 480;
    const g = c.getContext('2d');
    for (let y = 0; y < 480; y += 40) {
      g.fillStyle = y % 80 ? '#1e88e5' : '#ffca28';
      g.fillRect(0, y, 120, 40);
    }
    return c.toDataURL('image/png');
  });
}

/**
 * Compares a drawn box with the plain image it replaces: an <img> with the same classes and
 * address put beside it answers the box's size, and the file drawn full-size with the same fit
 * into a canvas of the box's pixels answers what the box should show. Answers the sizes and the
 * mean difference of the pixels (0–255 per channel).
 */
function compareWithImage(locator, fit) {
  return locator.evaluate(async (canvas, fitMode) => {
    const img = document.createElement('img');
    img.className = canvas.className;
    img.src = canvas.dataset.src;
    canvas.after(img);
    await img.decode();
    const imageBox = [img.getBoundingClientRect().width, img.getBoundingClientRect().height];
    const canvasBox = [canvas.getBoundingClientRect().width, canvas.getBoundingClientRect().height];
    img.remove();

    const w = canvas.width;
    const h = canvas.height;
    const ref = document.createElement('canvas');
    ref.width = w;
    ref.height = h;
    const g = ref.getContext('2d');
    const sx = w / img.naturalWidth;
    const sy = h / img.naturalHeight;
    const f = fitMode === 'cover' ? Math.max(sx, sy) : Math.min(sx, sy);
    g.imageSmoothingQuality = 'high';
    g.drawImage(img, (w - img.naturalWidth * f) / 2, (h - img.naturalHeight * f) / 2, img.naturalWidth * f, img.naturalHeight * f);
    const a = canvas.getContext('2d').getImageData(0, 0, w, h).data;
    const b = g.getImageData(0, 0, w, h).data;
    let sum = 0;
    let opaque = 0;
    for (let i = 0; i < a.length; i += 1) {
      sum += Math.abs(a[i] - b[i]);
      if (i % 4 === 3 && a[i] > 0) opaque += 1;
    }
    return { imageBox, canvasBox, diff: sum / a.length, opaque: opaque / (w * h) };
  }, fit);
}

const near = (actual, expected, what) =>
  assert.ok(
    actual.every((v, i) => Math.abs(v - expected[i]) <= 1),
    `${what}: ${JSON.stringify(actual)} against ${JSON.stringify(expected)}`,
  );

test('each small box draws its real file at its own size, laid out and fitted as the plain image', async () => {
  let tall;
  const probe = await h.open({ wait: 'none' });
  tall = await tallPng(probe.page);
  await probe.close();

  const result = [];
  const boot = canvasBoot((b) => {
    b.activeProject.batches = [batch(b)];
    result.push(resultCard(b, { status: 'succeeded', localFilePath: TEMPLATE, posX: 520, posY: 40, aspectRatio: '16:9' }));
    b.activeProject.resultCards = result;
    b.activeProject.imageCards = [imageCard(b, { title: '长图', localFilePath: tall, naturalWidth: 120, naturalHeight: 480, posX: 880, posY: 40 })];
  });
  const covers = [
    { id: 'hist_1', projectIdSnapshot: boot.projects[0].id, projectNameSnapshot: '默认爆款封面画布', workflowId: 'viral_cover_recreate_v1',
      aspectRatio: '3:4', qualityTier: '2K', titleSnapshot: '春季新品', localFilePath: TEMPLATE, exportWarning: null, createdAt: 1764000123 },
  ];
  const s = await h.open({ mode: 'desktop', bootstrap: boot, viewport: { width: 1600, height: 1000 }, handlers: { list_history_covers: () => covers } });
  const { page } = s;

  // (box, file width, fit, scale): a template tile (contain in 3:4), the card's reference slot
  // (cover; as fine as the canvas zoom needs, which at 100 % is the box's own pixels), a 16:9 result box cropping a 3:4 cover, and the image card
  // whose height follows the file up to 380 px (contain).
  const boxes = [
    [page.locator('[data-sidebar-panel="templates"] canvas[data-src]').first(), 1080, 'contain', 1],
    [node(page, boot.activeProject.generatorCards[0].id).getByRole('img', { name: '参考封面' }), 1080, 'cover', 1],
    [node(page, result[0].id).getByRole('img', { name: '春季新品 (16:9 · 第1批)' }), 1080, 'cover', 1],
    [node(page, boot.activeProject.imageCards[0].id).getByRole('img', { name: '长图' }), 120, 'contain', 1],
  ];
  for (const [box, width, fit, scale] of boxes) {
    const shown = await drawn(box, width);
    assert.equal(shown.width, Math.round(shown.box[0] * scale), `pixels across the box: ${JSON.stringify(shown)}`);
    assert.equal(shown.height, Math.round(shown.box[1] * scale), `pixels down the box: ${JSON.stringify(shown)}`);
    const same = await compareWithImage(box, fit);
    near(same.canvasBox, same.imageBox, `the box of ${await box.getAttribute('data-src')}`);
    assert.ok(same.diff < 6, `drawn as the image shows it (mean difference ${same.diff})`);
    assert.ok(same.opaque > 0.2, 'something drawn');
  }
  const tallBox = await drawn(boxes[3][0], 120);
  assert.equal(tallBox.box[1], 380, 'the tall file is held to the card’s 380 px');

  // The history panel's box: full width, its height from the file up to 176 px (cover).
  await page.locator('[data-rail-tab="history"]').click();
  const cover = page.locator('[data-sidebar-panel="history"]').getByRole('img', { name: '春季新品' });
  const shown = await drawn(cover, 1080);
  assert.equal(shown.box[1], 176);
  const same = await compareWithImage(cover, 'cover');
  near(same.canvasBox, same.imageBox, 'the history box');
  assert.ok(same.diff < 6, `history cover drawn as the image shows it (mean difference ${same.diff})`);
  await s.shot('boxes');
  assert.deepEqual(s.errors, []);
  await s.close();
});

test('zoomed in, the cards on the canvas draw their small images finer, in half steps of the zoom', async () => {
  const result = [];
  const boot = canvasBoot((b) => {
    b.activeProject.viewport = { x: 0, y: 0, zoom: 1.8 };
    b.activeProject.batches = [batch(b)];
    result.push(resultCard(b, { status: 'succeeded', localFilePath: TEMPLATE, posX: 520, posY: 40, aspectRatio: '3:4' }));
    b.activeProject.resultCards = result;
  });
  const s = await h.open({ mode: 'desktop', bootstrap: boot, viewport: { width: 1600, height: 1000 } });
  const { page } = s;
  for (const box of [
    node(page, boot.activeProject.generatorCards[0].id).getByRole('img', { name: '参考封面' }),
    node(page, result[0].id).getByRole('img', { name: '春季新品 (3:4 · 第1批)' }),
  ]) {
    const shown = await drawn(box, 1080);
    assert.equal(shown.width, Math.round(shown.box[0] * 2), `a zoom of 180 % draws twice the box: ${JSON.stringify(shown)}`);
  }
  assert.deepEqual(s.errors, []);
  await s.close();
});

test('on a screen of device pixel ratio 2 a box holds twice its size in pixels, not the file', async () => {
  const s = await h.open({ deviceScaleFactor: 2 });
  const tile = s.page.locator('[data-sidebar-panel="templates"] canvas[data-src]').first();
  const shown = await drawn(tile, 1080);
  assert.equal(shown.width, shown.box[0] * 2);
  assert.equal(shown.height, shown.box[1] * 2);
  assert.ok(shown.width < 400, `a tile's pixels, not the 1080 of the file: ${shown.width}`);
  await s.close();
});

test('a box follows its file: a new address is drawn anew; a file that cannot be drawn is the plain image', async () => {
  let card;
  const boot = canvasBoot((b) => {
    b.activeProject.batches = [batch(b)];
    card = resultCard(b, { status: 'succeeded', localFilePath: TEMPLATE, posX: 520, posY: 40 });
    b.activeProject.resultCards = [card];
  });
  const s = await h.open({ mode: 'desktop', bootstrap: boot });
  const { page, bridge } = s;
  const box = node(page, card.id).getByRole('img', { name: '春季新品 (3:4 · 第1批)' });
  await drawn(box, 1080);
  await bridge.waitForListener(CARD_UPDATED);

  await bridge.emit(CARD_UPDATED, { ...card, revision: 2, localFilePath: OTHER });
  assert.equal((await drawn(box, 704)).source, 704);
  assert.equal(await box.getAttribute('data-src'), OTHER);

  await bridge.emit(CARD_UPDATED, { ...card, revision: 3, localFilePath: '/builtin/templates/missing.webp' });
  const plain = node(page, card.id).locator('img[alt="春季新品 (3:4 · 第1批)"]');
  await plain.waitFor({ state: 'attached' });
  assert.equal(await plain.getAttribute('src'), '/builtin/templates/missing.webp');
  assert.equal(await node(page, card.id).locator('canvas').count(), 0);
  await s.close();
});
