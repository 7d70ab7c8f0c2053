import { describe, expect, it } from 'vitest';
import {
  deriveFlowGraph,
  mergeDerivedEdges,
  mergeDerivedNodes,
  type CardFlowNode,
} from '../../../src/canvas/flowGraph';
import { bundle, generator, image, result } from './cards';

describe('deriveFlowGraph', () => {
  it('lists image, then generator, then result cards, each in bundle order, at their stored positions', () => {
    const g1 = generator('g1', { posX: 10, posY: 20 });
    const g2 = generator('g2');
    const r1 = result('r1', 'g1');
    const i1 = image('i1', { posX: -5, posY: 7 });
    const { nodes } = deriveFlowGraph(
      bundle({ generatorCards: [g1, g2], resultCards: [r1], imageCards: [i1] }),
    );
    expect(nodes.map((n) => [n.id, n.type])).toEqual([
      ['i1', 'imageCard'],
      ['g1', 'generatorCard'],
      ['g2', 'generatorCard'],
      ['r1', 'resultCard'],
    ]);
    expect(nodes[0].position).toEqual({ x: -5, y: 7 });
    expect(nodes[1].position).toEqual({ x: 10, y: 20 });
    expect(nodes[1].data).toBe(g1);
  });

  it('joins only cards that are in the bundle, promote edges first', () => {
    const b = bundle({
      generatorCards: [
        generator('g1'),
        generator('g2', { sourceResultCardId: 'r1' }),
        generator('g3', { sourceResultCardId: 'i1' }),
        generator('g4', { sourceResultCardId: 'gone' }),
      ],
      resultCards: [result('r1', 'g1'), result('r2', 'g_missing'), result('r3', 'g2')],
      imageCards: [image('i1')],
    });
    expect(deriveFlowGraph(b).edges.map((e) => [e.id, e.source, e.target])).toEqual([
      ['edge_promote_r1_g2', 'r1', 'g2'],
      ['edge_promote_i1_g3', 'i1', 'g3'],
      ['edge_batch_g1_r1', 'g1', 'r1'],
      ['edge_batch_g2_r3', 'g2', 'r3'],
    ]);
  });

  it('treats an absent image-card list as empty', () => {
    const b = bundle({ generatorCards: [generator('g1')] });
    (b as { imageCards?: unknown }).imageCards = undefined;
    expect(deriveFlowGraph(b).nodes.map((n) => n.id)).toEqual(['g1']);
  });

  it('draws the promote edge as the cyan dashed "衍生精修"', () => {
    const b = bundle({
      generatorCards: [generator('g1', { sourceResultCardId: 'i1' })],
      imageCards: [image('i1')],
    });
    const [edge] = deriveFlowGraph(b).edges;
    expect(edge).toMatchObject({
      type: 'default',
      animated: false,
      label: '衍生精修',
      labelStyle: { fill: '#111111', fontSize: 11, fontWeight: 900 },
      labelBgStyle: { fill: '#00D2FF', fillOpacity: 1, stroke: '#111111', strokeWidth: 2 },
      labelBgPadding: [7, 4],
      labelBgBorderRadius: 6,
      style: { stroke: '#00B8E6', strokeWidth: 3.2, strokeDasharray: '8 5' },
    });
  });

  it.each([
    ['queued', '#FF9900', 3.8, '8 5', true, '#FFD600', '#111111'],
    ['uploading', '#FF9900', 3.8, '8 5', true, '#FFD600', '#111111'],
    ['generating', '#FF9900', 3.8, '8 5', true, '#FFD600', '#111111'],
    ['failed', '#FF2E63', 3, undefined, false, '#FF2E63', '#FFFFFF'],
    ['succeeded', '#00C853', 3, undefined, false, '#FFD600', '#111111'],
    ['paused_by_someone', '#00C853', 3, undefined, false, '#FFD600', '#111111'],
  ])('styles a batch edge of a %s result', (status, stroke, width, dashes, animated, labelBg, labelInk) => {
    const b = bundle({
      generatorCards: [generator('g1')],
      resultCards: [result('r1', 'g1', { status: status as never, batchIndex: 2, aspectRatio: '16:9' })],
    });
    const [edge] = deriveFlowGraph(b).edges;
    expect(edge.label).toBe('第2批 · 16:9');
    expect(edge.animated).toBe(animated);
    expect(edge.style).toEqual(
      dashes ? { stroke, strokeWidth: width, strokeDasharray: dashes } : { stroke, strokeWidth: width },
    );
    expect(edge.labelStyle).toEqual({ fill: labelInk, fontSize: 10, fontWeight: 900 });
    expect(edge.labelBgStyle).toEqual({ fill: labelBg, fillOpacity: 1, stroke: '#111111', strokeWidth: 2 });
    expect(edge.labelBgPadding).toEqual([6, 3]);
  });
});

describe('mergeDerivedNodes', () => {
  const g = generator('g1', { posX: 0, posY: 0 });
  const r = result('r1', 'g1', { posX: 500, posY: 0 });
  const derivedOf = (gen = g, res = r) =>
    deriveFlowGraph(bundle({ generatorCards: [gen], resultCards: [res] })).nodes;

  // What the library made of the first list: a selection, a measurement and a moved card.
  function onScreen(): CardFlowNode[] {
    const [gn, rn] = derivedOf();
    return [
      { ...gn, selected: true, measured: { width: 412, height: 600 }, position: { x: 40, y: 40 } },
      { ...rn, measured: { width: 280, height: 516 } },
    ];
  }

  it('keeps an unchanged card as the same object, where it is on screen', () => {
    const before = onScreen();
    const after = mergeDerivedNodes(before, derivedOf(), false);
    expect(after[0]).toBe(before[0]);
    expect(after[1]).toBe(before[1]);
  });

  it.each([
    ['no drag', false, undefined, { x: 0, y: 8 }],
    ['another card being dragged', true, undefined, { x: 40, y: 40 }],
    ['this card being dragged', false, true, { x: 40, y: 40 }],
  ])('a changed card with %s keeps the library state and takes position %j', (_name, dragActive, dragging, position) => {
    const before = onScreen();
    if (dragging) before[0] = { ...before[0], dragging };
    const moved = generator('g1', { posX: 0, posY: 8, params: g.params });
    const after = mergeDerivedNodes(before, derivedOf(moved), dragActive);
    expect(after[0].data).toBe(moved);
    expect(after[0].position).toEqual(position);
    expect(after[0].selected).toBe(true);
    expect(after[0].measured).toEqual({ width: 412, height: 600 });
    expect(after[1]).toBe(before[1]);
  });

  it('drops cards no longer derived and adds new ones at their stored place', () => {
    const before = onScreen();
    const fresh = result('r2', 'g1', { posX: 900, posY: 60 });
    const derived = deriveFlowGraph(bundle({ generatorCards: [g], resultCards: [fresh] })).nodes;
    const after = mergeDerivedNodes(before, derived, false);
    expect(after.map((n) => n.id)).toEqual(['g1', 'r2']);
    expect(after[1]).toBe(derived[1]);
    expect(after[1].position).toEqual({ x: 900, y: 60 });
  });
});

describe('mergeDerivedEdges', () => {
  const graphWith = (status: string) =>
    deriveFlowGraph(
      bundle({ generatorCards: [generator('g1')], resultCards: [result('r1', 'g1', { status: status as never })] }),
    ).edges;

  it('keeps an edge that looks the same and replaces one whose status look changed', () => {
    const running = graphWith('generating');
    expect(mergeDerivedEdges(running, graphWith('uploading'))).toBe(running);
    const failed = mergeDerivedEdges(running, graphWith('failed'))[0];
    expect(failed).not.toBe(running[0]);
    expect(failed.style).toEqual({ stroke: '#FF2E63', strokeWidth: 3 });
    expect(failed.labelStyle?.fill).toBe('#FFFFFF');
  });
});
