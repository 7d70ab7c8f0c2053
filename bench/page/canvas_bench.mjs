#!/usr/bin/env node
// The studio page with a large project, in headless chromium through the injected test bridge:
// 200 generator cards, 1,000 result cards and 100 image cards. Measures the time to the first
// render of the studio (cards on screen), frames per second while panning and while zooming
// (at the project's stored view and zoomed out), and the time to apply 100 card events in a row.
// Baseline, measured in the same run: the same steps on a project of one generator card with its
// five result cards.
//
//   node bench/page/canvas_bench.mjs            (builds the page first)
//   VANTORO_PAGE_DIST=ui/dist node bench/page/canvas_bench.mjs
//
// Prints a table of figures (median of the runs) and the ratios to the baseline.
import { startHarness, bootstrapPayload } from '../../ui/tests/browser/harness.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 5);
const COVERS = [
  '/builtin/templates/tpl_cutout_001.webp',
  '/builtin/templates/tpl_cutout_002.webp',
  '/builtin/templates/tpl_cutout_003.webp',
];
const STATUSES = ['succeeded', 'succeeded', 'generating', 'failed', 'queued'];
const RATIOS = ['3:4', '9:16', '16:9', '4:3', '3:4'];

function largeProject() {
  return bootstrapPayload((boot) => {
    const bundle = boot.activeProject;
    const pid = bundle.project.id;
    const template = bundle.generatorCards[0];
    bundle.viewport = { x: 40, y: 40, zoom: 0.9 };
    bundle.generatorCards = [];
    bundle.batches = [];
    bundle.resultCards = [];
    bundle.imageCards = [];
    for (let g = 0; g < 200; g += 1) {
      const gx = (g % 10) * 2200;
      const gy = Math.floor(g / 10) * 1400;
      const gid = `gen_${g}`;
      bundle.generatorCards.push({
        ...template,
        id: gid,
        posX: gx,
        posY: gy,
        sourceResultCardId: g > 0 && g % 7 === 0 ? `res_${g - 1}_0` : null,
        params: { ...template.params, mainTitle: `爆款封面 ${g}`, aspectRatios: RATIOS.slice(0, 5) },
      });
      bundle.batches.push({
        id: `batch_${g}`,
        projectId: pid,
        generatorCardId: gid,
        workflowId: template.workflowId,
        requiresPersona: true,
        batchIndex: 1,
        qualityTier: '2K',
        boundModel: g % 2 ? 'nano-banana-pro' : 'gpt-image-2-6/sunburst-image-to-image',
        resolution: '2K',
        promptSnapshot: '',
        paramsSnapshot: template.params,
        createdAt: 1764000000,
      });
      for (let k = 0; k < 5; k += 1) {
        const status = STATUSES[k];
        bundle.resultCards.push({
          id: `res_${g}_${k}`,
          jobId: `job_${g}_${k}`,
          projectId: pid,
          batchId: `batch_${g}`,
          batchIndex: 1,
          generatorCardId: gid,
          aspectRatio: RATIOS[k],
          titleSnapshot: `爆款封面 ${g}`,
          posX: gx + 480 + (k % 3) * 310,
          posY: gy + Math.floor(k / 3) * 680,
          attemptSeq: 1,
          revision: 1,
          status,
          taskId: null,
          historyCoverId: null,
          localFilePath: status === 'succeeded' ? COVERS[(g + k) % COVERS.length] : null,
          exportWarning: null,
          errorCode: status === 'failed' ? 'KIE_TASK_FAILED' : null,
          errorMessage: status === 'failed' ? '内容审核未通过' : null,
          createdAt: 1764000000,
          updatedAt: 1764000000,
        });
      }
    }
    for (let i = 0; i < 100; i += 1) {
      bundle.imageCards.push({
        id: `img_${i}`,
        projectId: pid,
        title: `参考图 ${i}`,
        aspectRatio: '3:4',
        naturalWidth: 900,
        naturalHeight: 1200,
        localFilePath: COVERS[i % COVERS.length],
        posX: (i % 20) * 320,
        posY: -900 - Math.floor(i / 20) * 560,
        createdAt: 1764000000,
        updatedAt: 1764000000,
      });
    }
    bundle.project.generatorCount = 200;
    bundle.project.resultCount = 1000;
    boot.projects[0] = { ...boot.projects[0], generatorCount: 200, resultCount: 1000 };
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// Counts animation frames (and the longest gap between two) while `drive` runs.
async function framesWhile(page, drive) {
  await page.evaluate(() => {
    const probe = { frames: 0, longest: 0, last: performance.now(), on: true };
    window.__benchFrames = probe;
    const tick = (now) => {
      if (!probe.on) return;
      probe.frames += 1;
      probe.longest = Math.max(probe.longest, now - probe.last);
      probe.last = now;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    probe.start = performance.now();
  });
  await drive();
  return page.evaluate(() => {
    const probe = window.__benchFrames;
    probe.on = false;
    const seconds = (performance.now() - probe.start) / 1000;
    return { fps: probe.frames / seconds, longestMs: probe.longest };
  });
}

async function canvasCentre(page) {
  const box = await page.getByLabel('无限画布工作区').boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}

// A window point over empty canvas (the library's pane), searched on a coarse grid.
async function emptyPoint(page) {
  const point = await page.evaluate(() => {
    const area = document.querySelector('[aria-label="无限画布工作区"]').getBoundingClientRect();
    for (let fy = 0.5; fy < 0.95; fy += 0.05) {
      for (let fx = 0.05; fx < 0.6; fx += 0.05) {
        const x = area.left + area.width * fx;
        const y = area.top + area.height * fy;
        if (document.elementFromPoint(x, y)?.classList.contains('react-flow__pane')) return { x, y };
      }
    }
    return null;
  });
  if (!point) throw new Error('no empty canvas to pan from');
  return point;
}

// Left drag on empty canvas in pan mode: 4 sweeps of 90 pointer moves, to and fro.
async function pan(page) {
  for (let sweep = 0; sweep < 4; sweep += 1) {
    const from = await emptyPoint(page);
    const dir = sweep % 2 ? -1 : 1;
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    for (let i = 1; i <= 90; i += 1) await page.mouse.move(from.x + dir * i * 6, from.y - dir * i * 3);
    await page.mouse.up();
  }
}

// Wheel zoom at the centre of the canvas, about one step a frame: 10 steps in, 20 out and 10 in
// again, so the view ends at the zoom it started from (0.9 → 2.1 → 0.4 → 0.9).
async function zoom(page) {
  const { x, y } = await canvasCentre(page);
  await page.mouse.move(x, y);
  for (let i = 0; i < 40; i += 1) {
    await page.mouse.wheel(0, i < 10 || i >= 30 ? -60 : 60);
    await page.waitForTimeout(8);
  }
}

async function setView(page, zoomLevel) {
  // The percentage button zooms to 100 %; the zoom-out button steps by 0.8.
  await page.getByRole('button', { name: '重置缩放比例为100%' }).click();
  await page.waitForTimeout(300);
  let current = 1;
  while (current * 0.8 >= zoomLevel - 1e-9) {
    await page.getByRole('button', { name: '缩小画布' }).click();
    await page.waitForTimeout(220);
    current *= 0.8;
  }
  await page.waitForTimeout(400);
  return current;
}

// 100 card-updated events, each in its own task as the shell delivers them (a message-channel
// task, which the browser does not clamp like nested timers); the time until the last one is on
// screen.
async function hundredEvents(page, cards) {
  return page.evaluate(async (list) => {
    const channel = new MessageChannel();
    const nextTask = () =>
      new Promise((resolve) => {
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
      });
    const start = performance.now();
    for (const card of list) {
      window.__VANTORO_TEST__.deliver('generation://card-updated', card);
      await nextTask();
    }
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return performance.now() - start;
  }, cards);
}

// The 100 events of round `round`: the project's first result cards (those of the top-left
// generator cards, in view at the stored zoom) announced again with a newer revision, running
// ones finished; a project with fewer result cards has each of them announced several times.
function eventsFor(boot, round) {
  const held = boot.activeProject.resultCards;
  const events = [];
  for (let i = 0; i < 100; i += 1) {
    const card = held[i % held.length];
    events.push({
      ...card,
      status: card.status === 'failed' ? 'failed' : 'succeeded',
      revision: card.revision + round * 100 + i,
      updatedAt: card.updatedAt + 1,
      localFilePath: card.status === 'failed' ? null : COVERS[i % COVERS.length],
    });
  }
  return events;
}

async function measure(h, boot, label) {
  const rows = {
    firstRender: [],
    panFps: [],
    panLongest: [],
    zoomFps: [],
    zoomLongest: [],
    events: [],
    panFarFps: [],
    zoomFarFps: [],
    eventsFar: [],
    panAllFps: [],
    eventsAll: [],
    cardsAll: [],
  };
  for (let run = 0; run < RUNS; run += 1) {
    const s = await h.open({ mode: 'desktop', bootstrap: boot, wait: 'none' });
    const { page } = s;
    const firstRender = await page
      .waitForFunction(
        () =>
          document.querySelector('[data-testid="top-bar"]') &&
          document.querySelector('.react-flow__node') &&
          performance.now(),
        null,
        { timeout: 30000, polling: 'raf' },
      )
      .then((handle) => handle.jsonValue());
    rows.firstRender.push(firstRender);
    await page.waitForTimeout(500);

    const p = await framesWhile(page, () => pan(page));
    rows.panFps.push(p.fps);
    rows.panLongest.push(p.longestMs);
    const z = await framesWhile(page, () => zoom(page));
    rows.zoomFps.push(z.fps);
    rows.zoomLongest.push(z.longestMs);

    rows.events.push(await hundredEvents(page, eventsFor(boot, 1)));

    await setView(page, 0.3);
    rows.panFarFps.push((await framesWhile(page, () => pan(page))).fps);
    rows.zoomFarFps.push((await framesWhile(page, () => zoom(page))).fps);
    rows.eventsFar.push(await hundredEvents(page, eventsFor(boot, 2)));
    if (run === 0) await s.shot(`canvas-bench-${label}-0.3`);

    // Zoomed out as far as the buttons go: a quarter of the cards are in view and drawn.
    await setView(page, 0.05);
    rows.cardsAll.push(await page.locator('.react-flow__node').count());
    rows.panAllFps.push((await framesWhile(page, () => pan(page))).fps);
    rows.eventsAll.push(await hundredEvents(page, eventsFor(boot, 3)));
    if (run === 0) await s.shot(`canvas-bench-${label}-0.05`);
    if (s.errors.some((e) => !e.includes('ERR_BLOCKED_BY_CLIENT'))) {
      console.error(s.errors);
    }
    await s.close();
  }
  const out = {};
  for (const [key, values] of Object.entries(rows)) out[key] = median(values);
  return out;
}

async function main() {
  const h = await startHarness(new URL('canvas_bench.mjs', import.meta.url).href);
  try {
    const large = largeProject();
    // Baseline: the first generator card of the same project with its five result cards.
    const small = largeProject();
    const first = small.activeProject.generatorCards[0].id;
    small.activeProject.generatorCards = small.activeProject.generatorCards.slice(0, 1);
    small.activeProject.batches = small.activeProject.batches.slice(0, 1);
    small.activeProject.resultCards = small.activeProject.resultCards.filter((c) => c.generatorCardId === first);
    small.activeProject.imageCards = [];
    const base = await measure(h, small, 'baseline');
    const big = await measure(h, large, 'large');
    const fmt = (v, d = 1) => v.toFixed(d);
    const lines = [
      ['figure', 'large project', 'baseline (1 + 5 cards)', 'ratio'],
      ['first render of the studio (ms)', fmt(big.firstRender, 0), fmt(base.firstRender, 0), fmt(big.firstRender / base.firstRender, 2)],
      ['panning at zoom 0.9 (fps)', fmt(big.panFps), fmt(base.panFps), fmt(big.panFps / base.panFps, 2)],
      ['  longest frame while panning (ms)', fmt(big.panLongest), fmt(base.panLongest), ''],
      ['wheel zooming from 0.9 (fps)', fmt(big.zoomFps), fmt(base.zoomFps), fmt(big.zoomFps / base.zoomFps, 2)],
      ['  longest frame while zooming (ms)', fmt(big.zoomLongest), fmt(base.zoomLongest), ''],
      ['100 card events applied at zoom 0.9 (ms)', fmt(big.events, 0), fmt(base.events, 0), fmt(big.events / base.events, 2)],
      ['panning at zoom 0.33 (fps)', fmt(big.panFarFps), fmt(base.panFarFps), fmt(big.panFarFps / base.panFarFps, 2)],
      ['wheel zooming from 0.33 (fps)', fmt(big.zoomFarFps), fmt(base.zoomFarFps), fmt(big.zoomFarFps / base.zoomFarFps, 2)],
      ['100 card events applied at zoom 0.33 (ms)', fmt(big.eventsFar, 0), fmt(base.eventsFar, 0), fmt(big.eventsFar / base.eventsFar, 2)],
      ['zoomed out to 0.055: cards drawn', fmt(big.cardsAll, 0), fmt(base.cardsAll, 0), ''],
      ['  panning (fps)', fmt(big.panAllFps), fmt(base.panAllFps), fmt(big.panAllFps / base.panAllFps, 2)],
      ['  100 card events applied (ms)', fmt(big.eventsAll, 0), fmt(base.eventsAll, 0), fmt(big.eventsAll / base.eventsAll, 2)],
    ];
    console.log(`median of ${RUNS} runs`);
    for (const row of lines) console.log(`| ${row.join(' | ')} |`);
  } finally {
    await h.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
