// Drops onto the canvas: files the system drags onto the window (the shell's native drop event),
// files dragged inside the page, and templates dragged from the sidebar.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { GEN_ID, canvasBoot, centreOf, clientOf, imageCard, node, projectId, sleep } from './canvasFixtures.mjs';

const NATIVE_DROP = 'vantoro://native-file-drop';
const NO_IMAGE = '当前仅支持拖入 PNG / JPG / WebP 格式的图片文件';

let h;
before(async () => {
  h = await startHarness(import.meta.url);
});
after(() => h.close());

/** Page faults, leaving out the card images the test server does not serve. */
const faults = (s) => s.errors.filter((e) => !e.includes('ERR_BLOCKED_BY_CLIENT'));

function nativeDrop(kind, at, paths = [], imagePaths = []) {
  return { kind, clientX: at.x, clientY: at.y, paths, imagePaths };
}

async function waitForToast(s, text) {
  for (let i = 0; i < 100; i += 1) {
    if ((await s.toasts()).includes(text)) return;
    await sleep(30);
  }
  assert.fail(`no notice "${text}"; shown: ${JSON.stringify(await s.toasts())}`);
}

test('a native drop of three images at canvas point (500, 300) asks for three cards from (360, 160)', async () => {
  // The generator card sits right of the drop point, out of the way.
  const boot = canvasBoot(null, { gx: 900, gy: 40 });
  const paths = ['/home/u/封面 1.png', '/home/u/b.JPG', '/home/u/c.webp'];
  const s = await h.open({
    mode: 'desktop',
    bootstrap: boot,
    handlers: {
      create_canvas_image_cards_from_paths: (args) =>
        args.paths.map((p, i) =>
          imageCard(boot, { title: `图${i + 1}`, localFilePath: p, posX: args.startX + 312 * i, posY: args.startY }),
        ),
    },
  });
  const { page, bridge } = s;
  await bridge.waitForListener(NATIVE_DROP);
  const at = await clientOf(page, 500, 300);

  await bridge.emit(NATIVE_DROP, nativeDrop('enter', at, paths, paths));
  const frame = page.getByRole('note', { name: '松手将图片放入无限画布提示' });
  await frame.waitFor();
  assert.equal((await frame.innerText()).trim(), '松手将图片作为独立图片卡放入无限画布');
  await s.shot('native-drag-over-canvas');

  await bridge.emit(NATIVE_DROP, nativeDrop('drop', at, paths, paths));
  const call = await bridge.waitForCall('create_canvas_image_cards_from_paths', { since: 0 });
  assert.deepEqual(call.args, { projectId: projectId(boot), paths, startX: 360, startY: 160 });
  await frame.waitFor({ state: 'detached' });
  await page.locator('.react-flow__node-imageCard').nth(2).waitFor();
  await waitForToast(s, '已将 3 张图片放入无限画布');
  await sleep(400);
  assert.equal(bridge.callsOf('create_canvas_image_cards_from_paths').length, 1);
  await s.shot('native-drop-three-images');
  assert.deepEqual(faults(s), []);
  await s.close();
});

test('a native drop of files that are not images shows the notice and sends nothing', async () => {
  const boot = canvasBoot(null, { gx: 900, gy: 40 });
  const s = await h.open({ mode: 'desktop', bootstrap: boot });
  const { page, bridge } = s;
  await bridge.waitForListener(NATIVE_DROP);
  const at = await clientOf(page, 500, 300);
  const before = bridge.commands().length;
  await bridge.emit(NATIVE_DROP, nativeDrop('drop', at, ['/home/u/notes.txt', '/home/u/clip.mov'], []));
  await waitForToast(s, NO_IMAGE);
  await sleep(400);
  assert.deepEqual(bridge.commands().slice(before), []);
  await s.close();
});

test('a native drop inside the persona section goes to the persona slot, elsewhere on the card to the reference slot', async () => {
  const boot = canvasBoot();
  const s = await h.open({
    mode: 'desktop',
    bootstrap: boot,
    handlers: {
      import_dropped_ad_hoc_image_from_path: (args) => ({
        localFilePath: `/data/uploads/${args.path.split('/').pop()}`,
        title: '拖入的图',
      }),
    },
  });
  const { page, bridge } = s;
  await bridge.waitForListener(NATIVE_DROP);
  const card = node(page, GEN_ID);
  const cases = [
    ['generator-persona', card.locator('[data-drop-zone="generator-persona"]'), 'personaImagePath'],
    ['generator-ref', card.getByText('3. 封面标题文字'), 'refImageSource'],
  ];
  for (const [zone, target, key] of cases) {
    const at = await centreOf(target);
    const since = bridge.calls.length;
    const file = `/home/u/${zone}.png`;
    await bridge.emit(NATIVE_DROP, nativeDrop('drop', at, [file], [file]));
    const imported = await bridge.waitForCall('import_dropped_ad_hoc_image_from_path', { since });
    assert.deepEqual(imported.args, { path: file });
    const saved = await bridge.waitForCall('update_generator_card', { since });
    assert.equal(saved.args.cardId, GEN_ID);
    assert.equal(saved.args.params[key], `/data/uploads/${zone}.png`, zone);
  }
  assert.deepEqual(faults(s), []);
  await s.close();
});

/** Drags a page DataTransfer over the element at a window point and drops it there. */
async function pageDrop(page, at, { files = [], templateId = null, drop = true }) {
  return page.evaluate(
    ({ at: p, files: list, templateId: id, drop: doDrop }) => {
      const dt = new DataTransfer();
      for (const f of list) dt.items.add(new File([new Uint8Array([1, 2, 3])], f.name, { type: f.type }));
      if (id) dt.setData('application/vantoro-template-id', id);
      const target = document.elementFromPoint(p.x, p.y);
      const fire = (type) =>
        target.dispatchEvent(
          new DragEvent(type, { bubbles: true, cancelable: true, clientX: p.x, clientY: p.y, dataTransfer: dt }),
        );
      let effect = null;
      const seen = (e) => {
        effect = e.dataTransfer.dropEffect;
      };
      window.addEventListener('dragover', seen);
      fire('dragenter');
      const over = fire('dragover');
      window.removeEventListener('dragover', seen);
      if (doDrop) fire('drop');
      return { accepted: !over, effect };
    },
    { at, files, templateId, drop },
  );
}

test('page files dropped onto the canvas become image cards 140 left of and above the point', async () => {
  const boot = canvasBoot(null, { gx: 900, gy: 40 });
  const s = await h.open({
    mode: 'desktop',
    bootstrap: boot,
    handlers: {
      create_canvas_image_card_from_bytes: (args) =>
        imageCard(boot, { title: args.title, posX: args.posX, posY: args.posY }),
    },
  });
  const { page, bridge } = s;
  const at = await clientOf(page, 500, 300);

  const over = await pageDrop(page, at, { files: [{ name: 'a.png', type: 'image/png' }], drop: false });
  assert.equal(over.accepted, true);
  await page.getByRole('note', { name: '松手将图片放入无限画布提示' }).waitFor();
  await s.shot('page-drag-over-canvas');

  await pageDrop(page, at, {
    files: [
      { name: '海报.png', type: 'image/png' },
      { name: 'readme.txt', type: 'text/plain' },
      { name: 'b.webp', type: '' },
    ],
  });
  const first = await bridge.waitForCall('create_canvas_image_card_from_bytes', { since: 0 });
  const second = await bridge.waitForCall('create_canvas_image_card_from_bytes', { since: first.at + 1 });
  assert.deepEqual(
    [first.args, second.args].map((a) => [a.projectId, a.title, a.posX, a.posY, a.bytes]),
    [
      [projectId(boot), '海报', 360, 160, [1, 2, 3]],
      [projectId(boot), 'b', 672, 160, [1, 2, 3]],
    ],
  );
  await waitForToast(s, '已将 2 张图片放入无限画布');
  await page.getByRole('note', { name: '松手将图片放入无限画布提示' }).waitFor({ state: 'detached' });

  const before = bridge.commands().length;
  await pageDrop(page, at, { files: [{ name: 'notes.txt', type: 'text/plain' }] });
  await waitForToast(s, NO_IMAGE);
  await sleep(300);
  assert.deepEqual(bridge.commands().slice(before), []);
  assert.deepEqual(faults(s), []);
  await s.close();
});

test('a template dragged from the sidebar onto the canvas, a card included, makes a generator card 180 left of and 80 above the point', async () => {
  const boot = canvasBoot();
  const template = boot.templateLibrary.templates[1];
  const s = await h.open({
    mode: 'desktop',
    bootstrap: boot,
    handlers: {
      create_generator_card: (args) => ({
        ...boot.activeProject.generatorCards[0],
        id: `gen_new_${Math.round(args.posX)}`,
        posX: args.posX,
        posY: args.posY,
        params: { ...boot.activeProject.generatorCards[0].params, ...args.initialParams },
      }),
    },
  });
  const { page, bridge } = s;
  const canvas = page.getByLabel('无限画布工作区');
  const tile = page.locator(`[data-template-id="${template.id}"]`);
  const card = node(page, GEN_ID);
  const cardBox = await card.boundingBox();
  const canvasBox = await canvas.boundingBox();

  for (const [target, point, expected] of [
    [canvas, { x: 700, y: 500 }, { posX: 520, posY: 420 }],
    [card, { x: 200, y: 300 }, { posX: cardBox.x - canvasBox.x + 200 - 180, posY: cardBox.y - canvasBox.y + 300 - 80 }],
  ]) {
    const since = bridge.calls.length;
    await tile.dragTo(target, { targetPosition: point });
    const call = await bridge.waitForCall('create_generator_card', { since });
    assert.equal(call.args.projectId, projectId(boot));
    assert.equal(call.args.workflowId, template.recommendedWorkflowId);
    assert.ok(
      Math.abs(call.args.posX - expected.posX) < 1 && Math.abs(call.args.posY - expected.posY) < 1,
      `${JSON.stringify([call.args.posX, call.args.posY])} vs ${JSON.stringify(expected)}`,
    );
    assert.equal(call.args.initialParams.refImageSource, template.localAssetPath);
  }
  // A template drag highlights nothing.
  assert.equal(await page.getByRole('note', { name: '松手将图片放入无限画布提示' }).count(), 0);

  // A template id that is no longer in the library does nothing.
  const before = bridge.commands().length;
  const over = await pageDrop(page, await clientOf(page, 700, 500), { templateId: 'tpl_gone' });
  assert.equal(over.accepted, true);
  await sleep(300);
  assert.deepEqual(bridge.commands().slice(before), []);
  assert.deepEqual(faults(s), []);
  await s.close();
});
