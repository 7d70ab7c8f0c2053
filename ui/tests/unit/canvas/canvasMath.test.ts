import { describe, expect, it } from 'vitest';
import {
  canZoomIn,
  canZoomOut,
  layoutPatches,
  resolveViewSize,
  selectionSummary,
  zoomPercentLabel,
  zoomStepViewport,
} from '../../../src/canvas/canvasMath';

const VIEW = { width: 1000, height: 600 };

describe('zoomStepViewport', () => {
  it('steps zoom-in from 100 % to 125, 156, 195, 244 and then 250 %, after which it stops', () => {
    let viewport = { x: 0, y: 0, zoom: 1 };
    const shown: string[] = [];
    for (let i = 0; i < 5; i += 1) {
      const next = zoomStepViewport(viewport, 1.25, VIEW);
      expect(next).not.toBeNull();
      viewport = next!;
      shown.push(zoomPercentLabel(viewport.zoom));
    }
    expect(shown).toEqual(['125%', '156%', '195%', '244%', '250%']);
    expect(viewport.zoom).toBe(2.5);
    expect(zoomStepViewport(viewport, 1.25, VIEW)).toBeNull();
  });

  it.each([
    ['2.4 in gives 2.5 (3.0 clamped)', 2.4, 1.25, 2.5],
    ['0.05 out changes nothing', 0.05, 0.8, null],
    ['0.06 out stops at 0.05', 0.06, 0.8, 0.05],
    ['a zoom of 0 starts from 0.9', 0, 1.25, 1.125],
    ['an unknown zoom starts from 0.9', Number.NaN, 0.8, 0.72],
    ['rounds to 4 decimals', 1.5625, 1.25, 1.9531],
  ])('%s', (_name, zoom, factor, expected) => {
    const next = zoomStepViewport({ x: 0, y: 0, zoom }, factor, VIEW);
    expect(next === null ? null : next.zoom).toBe(expected);
  });

  it('keeps the canvas point under the centre of the view in place', () => {
    const before = { x: 130, y: -70, zoom: 0.8 };
    const next = zoomStepViewport(before, 1.25, VIEW)!;
    const under = (v: typeof before) => [(500 - v.x) / v.zoom, (300 - v.y) / v.zoom];
    expect(under(next)[0]).toBeCloseTo(under(before)[0], 9);
    expect(under(next)[1]).toBeCloseTo(under(before)[1], 9);
  });

  it('reads a non-finite offset as 0', () => {
    expect(zoomStepViewport({ x: Number.NaN, y: Infinity, zoom: 1 }, 1.25, VIEW)).toEqual({
      x: 500 - 500 * 1.25,
      y: 300 - 300 * 1.25,
      zoom: 1.25,
    });
  });
});

describe('resolveViewSize', () => {
  it.each([
    [{ width: 800, height: 500 }, { width: 1, height: 1 }, { width: 800, height: 500 }],
    [{ width: 0, height: 500 }, { width: 1440, height: 900 }, { width: 1440, height: 900 }],
    [null, { width: 0, height: 0 }, { width: 1280, height: 800 }],
  ])('element %j, window %j → %j', (element, win, expected) => {
    expect(resolveViewSize(element, win)).toEqual(expected);
  });
});

describe('zoom readout and limits', () => {
  it.each([
    [1, '100%', true, true],
    [0.05, '5%', true, false],
    [0.02, '5%', true, false],
    [0, '90%', true, false],
    [Number.NaN, '90%', true, true],
    [2.4995, '250%', false, true],
    [2.498, '250%', true, true],
  ])('zoom %d reads %s; zoom-in %s, zoom-out %s', (zoom, label, zoomIn, zoomOut) => {
    expect(zoomPercentLabel(zoom)).toBe(label);
    expect(canZoomIn(zoom)).toBe(zoomIn);
    expect(canZoomOut(zoom)).toBe(zoomOut);
  });
});

describe('layoutPatches and selectionSummary', () => {
  const nodes = [
    { id: 'g', type: 'generatorCard', position: { x: 1, y: 2 } },
    { id: 'i', type: 'imageCard', position: { x: 3, y: 4 } },
    { id: 'r', type: 'resultCard', position: { x: 5, y: 6 } },
    { id: 'u', type: undefined, position: { x: 7, y: 8 } },
  ];

  it('patches every node with its kind and position', () => {
    expect(layoutPatches(nodes)).toEqual([
      { id: 'g', nodeKind: 'generator', posX: 1, posY: 2 },
      { id: 'i', nodeKind: 'image', posX: 3, posY: 4 },
      { id: 'r', nodeKind: 'result', posX: 5, posY: 6 },
      { id: 'u', nodeKind: 'result', posX: 7, posY: 8 },
    ]);
  });

  it.each([
    [nodes, '已选中 4 张卡片（生成卡 1 · 图片卡 1 · 结果卡 2）'],
    [[nodes[0], nodes[0]], '已选中 2 张卡片（生成卡 2）'],
    [[nodes[2]], '已选中 1 张卡片（结果卡 1）'],
  ])('summarises %#', (selected, text) => {
    expect(selectionSummary(selected)).toBe(text);
  });
});
