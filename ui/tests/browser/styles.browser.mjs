// The style sheet in the built page: the theme switch recolours at once, the forced rules win
// over utility classes and the canvas library, and disabled buttons stay put.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
let s;
before(async () => {
  h = await startHarness(import.meta.url);
  s = await h.open({ mode: 'preview' });
});
after(async () => {
  await s?.close();
  await h.close();
});

// Adds an element with the given classes to the page and answers the computed values asked for.
function probe(html, props, setup = '') {
  return s.page.evaluate(
    ([markup, names, prepare]) => {
      const host = document.createElement('div');
      host.innerHTML = markup;
      const el = host.firstElementChild;
      document.body.appendChild(el);
      if (prepare) new Function('el', prepare)(el);
      const cs = getComputedStyle(el);
      const out = Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n)]));
      el.remove();
      return out;
    },
    [html, props, setup],
  );
}

const setTheme = (value) =>
  s.page.evaluate((v) => {
    if (v === null) document.documentElement.removeAttribute('data-theme');
    else document.documentElement.setAttribute('data-theme', v);
  }, value);

const MAGENTA = { light: 'rgb(255, 46, 99)', dark: 'rgb(255, 42, 127)' };

test('theme switch: result card colours and the light-only text colours', async () => {
  const cases = [
    { theme: 'light', header: '#00d2ff', ink: '#111', shadow: 'rgb(17, 17, 17) 6px 6px 0px 0px', cyan: 'rgb(3, 105, 161)', emerald: 'rgb(4, 120, 87)' },
    { theme: 'dark', header: '#ff2a7f', ink: '#fff', shadow: 'rgb(0, 240, 255) 6px 6px 0px 0px', cyan: 'rgb(0, 240, 255)', emerald: 'rgb(0, 245, 155)' },
    // Without the attribute the light values hold, except the two light-only text colours.
    { theme: null, header: '#00d2ff', ink: '#111', shadow: 'rgb(17, 17, 17) 6px 6px 0px 0px', cyan: 'rgb(0, 184, 230)', emerald: 'rgb(0, 200, 83)' },
  ];
  for (const c of cases) {
    await setTheme(c.theme);
    const root = await s.page.evaluate(() => {
      const cs = getComputedStyle(document.documentElement);
      return { header: cs.getPropertyValue('--res-header-bg').trim(), ink: cs.getPropertyValue('--res-header-ink').trim() };
    });
    const card = await probe('<div class="pop-card pop-card-result"></div>', ['box-shadow']);
    const cyan = await probe('<span class="vt-cyan-text">x</span>', ['color']);
    const emerald = await probe('<span class="vt-emerald-text">x</span>', ['color']);
    assert.deepEqual(
      { header: root.header, ink: root.ink, shadow: card['box-shadow'], cyan: cyan.color, emerald: emerald.color },
      { header: c.header, ink: c.ink, shadow: c.shadow, cyan: c.cyan, emerald: c.emerald },
      `theme ${c.theme}`,
    );
  }
  await setTheme('light');
});

test('forced rules win over utility classes and the canvas library', async () => {
  for (const theme of ['light', 'dark']) {
    await setTheme(theme);
    const selected = await probe(
      '<div class="pop-card pop-card-image pop-card-selected border-black border-[3px] shadow-[3px_3px_0_#111111]"></div>',
      ['border-top-color', 'border-top-width', 'border-top-style', 'box-shadow'],
    );
    assert.deepEqual(
      selected,
      {
        'border-top-color': MAGENTA[theme],
        'border-top-width': '2px', // 2.5px, drawn on whole device pixels
        'border-top-style': 'solid',
        'box-shadow': `${MAGENTA[theme]} 7px 7px 0px 0px`,
      },
      theme,
    );
  }
  await setTheme('light');

  // The cards' anchors on the real canvas: invisible, 4 × 4, never hit.
  const handles = await s.page.evaluate(() =>
    [...document.querySelectorAll('.react-flow__handle.vantoro-hidden-handle')].map((el) => {
      const cs = getComputedStyle(el);
      return [cs.opacity, cs.width, cs.height, cs.pointerEvents, cs.borderTopStyle];
    }),
  );
  assert.ok(handles.length >= 2, 'the generator card carries its two anchors');
  for (const hnd of handles) assert.deepEqual(hnd, ['0', '4px', '4px', 'none', 'none']);
});

test('a disabled pop button neither moves nor changes its shadow on hover or press', async () => {
  const rows = [
    { cls: 'pop-btn', disabled: false, hover: 'matrix(1, 0, 0, 1, -1, -1)', press: 'matrix(1, 0, 0, 1, 2, 2)' },
    { cls: 'pop-btn', disabled: true, hover: 'none', press: 'none' },
    { cls: 'pop-cta', disabled: false, hover: 'matrix(1, 0, 0, 1, -1, -1)', press: 'matrix(1, 0, 0, 1, 3, 3)' },
    { cls: 'pop-cta', disabled: true, hover: 'none', press: 'none' },
  ];
  const { page } = s;
  for (const r of rows) {
    await page.evaluate(([cls, disabled]) => {
      const b = document.createElement('button');
      b.id = 'probe-btn';
      b.className = cls;
      b.disabled = disabled;
      b.textContent = '按钮';
      b.setAttribute('style', 'position:fixed;left:700px;top:420px;width:120px;height:40px;z-index:9999;transition:none');
      document.body.appendChild(b);
    }, [r.cls, r.disabled]);
    const read = () =>
      page.evaluate(() => {
        const cs = getComputedStyle(document.getElementById('probe-btn'));
        return [cs.transform, cs.boxShadow];
      });
    await page.mouse.move(10, 10);
    const [, restShadow] = await read();
    await page.mouse.move(760, 440);
    const [hoverTransform, hoverShadow] = await read();
    await page.mouse.down();
    const [pressTransform, pressShadow] = await read();
    await page.mouse.up();
    await page.mouse.move(10, 10);
    await page.evaluate(() => document.getElementById('probe-btn').remove());

    assert.equal(hoverTransform, r.hover, `${r.cls} disabled=${r.disabled} hover`);
    assert.equal(pressTransform, r.press, `${r.cls} disabled=${r.disabled} press`);
    if (r.disabled) assert.deepEqual([hoverShadow, pressShadow], [restShadow, restShadow]);
    else assert.notEqual(pressShadow, restShadow);
  }
});

test('on Linux the Chinese and the Latin letters of the page are drawn in one font, without a fallback', async () => {
  const cdp = await s.context.newCDPSession(s.page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
    const fontsOf = async (selector) => {
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
      assert.ok(nodeId, `no element ${selector}`);
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      return fonts.map((f) => f.familyName);
    };
    assert.equal(await s.page.evaluate(() => document.documentElement.dataset.os), 'linux');
    // The top bar's brand mixes both scripts: "POP! AI封面画布".
    const brand = '[data-testid="top-bar"] .pop-sticker';
    assert.equal(await s.page.textContent(brand), 'POP! AI封面画布');
    assert.deepEqual(await fontsOf(brand), ['Noto Sans CJK SC']);
  } finally {
    await cdp.detach();
  }
});
