// Shared pieces of the canvas browser tests: card records shaped like the back end's, a
// bootstrap payload with the canvas at a known view, and pointer helpers.
import { bootstrapPayload } from './harness.mjs';

export const GEN_ID = 'gen_a04253d2d1be4446a5b63abdc7e216a4';

export function projectId(boot) {
  return boot.activeProject.project.id;
}

let seq = 0;

export function resultCard(boot, patch = {}) {
  seq += 1;
  return {
    id: `res_${seq}`,
    jobId: `job_${seq}`,
    projectId: projectId(boot),
    batchId: 'batch_1',
    batchIndex: 1,
    generatorCardId: GEN_ID,
    aspectRatio: '3:4',
    titleSnapshot: '春季新品',
    posX: 560,
    posY: 80,
    attemptSeq: 1,
    revision: 1,
    status: 'generating',
    taskId: null,
    historyCoverId: null,
    localFilePath: null,
    exportWarning: null,
    errorCode: null,
    errorMessage: null,
    createdAt: 1764000123,
    updatedAt: 1764000123,
    ...patch,
  };
}

export function imageCard(boot, patch = {}) {
  seq += 1;
  return {
    id: `img_${seq}`,
    projectId: projectId(boot),
    title: '本地参考图',
    aspectRatio: '3:4',
    naturalWidth: 600,
    naturalHeight: 800,
    localFilePath: '/home/u/.vantoro/canvas/a.png',
    posX: 900,
    posY: 80,
    createdAt: 1764000123,
    updatedAt: 1764000123,
    ...patch,
  };
}

export function batch(boot, patch = {}) {
  const gen = boot.activeProject.generatorCards[0];
  return {
    id: 'batch_1',
    projectId: projectId(boot),
    generatorCardId: GEN_ID,
    workflowId: 'viral_cover_recreate_v1',
    requiresPersona: false,
    batchIndex: 1,
    qualityTier: '2K',
    boundModel: 'gpt-image-2-6/sunburst-image-to-image',
    resolution: '2K',
    promptSnapshot: '',
    paramsSnapshot: gen.params,
    createdAt: 1764000100,
    ...patch,
  };
}

/**
 * The fixture payload with the canvas at viewport (0, 0) and zoom 1, the generator card at
 * (gx, gy), and `edit(boot)` applied.
 */
export function canvasBoot(edit, { gx = 40, gy = 40 } = {}) {
  return bootstrapPayload((boot) => {
    boot.activeProject.viewport = { x: 0, y: 0, zoom: 1 };
    const gen = boot.activeProject.generatorCards[0];
    gen.posX = gx;
    gen.posY = gy;
    if (edit) edit(boot);
  });
}

export const node = (page, id) => page.locator(`.react-flow__node[data-id="${id}"]`);

/** The window point of canvas point (x, y) while the view is at (0, 0), zoom 1. */
export async function clientOf(page, x, y) {
  const box = await page.getByLabel('无限画布工作区').boundingBox();
  return { x: box.x + x, y: box.y + y };
}

/**
 * Presses at a window point, moves by (dx, dy) in a few steps and lets go. Answers when the
 * drag began (after the first step, past the library's 4 px threshold) and when it ended.
 */
export async function dragFrom(page, from, dx, dy, steps = 5) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + dx / steps, from.y + dy / steps + 6);
  const startedAt = Date.now();
  await page.mouse.move(from.x + dx, from.y + dy, { steps });
  await page.mouse.up();
  return { startedAt, endedAt: Date.now() };
}

export async function centreOf(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** What the navigation window draws: per path, its fill and the number of cards (one rounded rectangle each). */
export function minimapPaths(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.react-flow__minimap-node')].map((p) => [
      getComputedStyle(p).fill,
      (p.getAttribute('d').match(/M/g) || []).length,
    ]),
  );
}

/**
 * Waits until an image box (a canvas drawn from a bitmap decoded at its size) has drawn its file,
 * and answers what it drew: the width of the decoded file and the canvas's pixel size, which is
 * the box's size (times the device pixel ratio).
 */
export async function drawn(locator, sourceWidth) {
  await locator.waitFor();
  const handle = await locator.elementHandle();
  await handle.evaluate(
    (el, width) =>
      new Promise((resolve) => {
        const check = () => (el.dataset.sourceWidth === String(width) ? resolve() : requestAnimationFrame(check));
        check();
      }),
    sourceWidth,
  );
  return handle.evaluate((el) => ({
    source: Number(el.dataset.sourceWidth),
    width: el.width,
    height: el.height,
    box: [el.clientWidth, el.clientHeight],
  }));
}
