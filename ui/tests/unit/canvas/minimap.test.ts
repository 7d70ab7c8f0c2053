import { describe, expect, it } from 'vitest';
import type { InternalNode, Node } from '@xyflow/react';
import { minimapShapes } from '../../../src/canvas/CanvasMinimap';

function internal(id: string, type: string, x: number, y: number, size: { width?: number; height?: number }, extra: Partial<Node> = {}): InternalNode {
  const node = { id, type, position: { x, y }, data: {}, measured: size, ...extra } as Node;
  return {
    ...node,
    measured: size,
    internals: { positionAbsolute: { x, y }, z: 0, userNode: node },
  } as unknown as InternalNode;
}

const fill = (n: Node) => (n.type === 'generatorCard' ? 'yellow' : 'cyan');
const stroke = (n: Node) => (n.selected ? 'red' : 'black');

describe('minimapShapes', () => {
  it('draws one path per fill and outline, selected cards last, leaving out hidden and unmeasured cards', () => {
    const shapes = minimapShapes(
      [
        internal('g1', 'generatorCard', 0, 0, { width: 100, height: 50 }),
        internal('r1', 'resultCard', 200, 0, { width: 40, height: 60 }, { selected: true }),
        internal('r2', 'resultCard', 300, 0, { width: 40, height: 60 }),
        internal('g2', 'generatorCard', 0, 100, { width: 100, height: 50 }),
        internal('hidden', 'resultCard', 400, 0, { width: 40, height: 60 }, { hidden: true }),
        internal('unmeasured', 'resultCard', 500, 0, {}),
      ],
      fill,
      stroke,
    );
    expect(shapes.map((s) => [s.fill, s.stroke, s.count])).toEqual([
      ['yellow', 'black', 2],
      ['cyan', 'black', 1],
      ['cyan', 'red', 1],
    ]);
    expect(shapes.map((s) => (s.d.match(/M/g) ?? []).length)).toEqual([2, 1, 1]);
  });

  it.each([
    ['a card with round corners of 5', 10, 20, 100, 50,
      'M15,20h90a5,5 0 0 1 5,5v40a5,5 0 0 1 -5,5h-90a5,5 0 0 1 -5,-5v-40a5,5 0 0 1 5,-5z'],
    ['a card smaller than its corners', 0, 0, 6, 4,
      'M2,0h2a2,2 0 0 1 2,2v0a2,2 0 0 1 -2,2h-2a2,2 0 0 1 -2,-2v0a2,2 0 0 1 2,-2z'],
  ])('outlines %s at its place and size', (_name, x, y, width, height, d) => {
    const [shape] = minimapShapes([internal('c', 'resultCard', x, y, { width, height })], fill, stroke);
    expect(shape.d).toBe(d);
  });

  it('draws nothing for an empty project', () => {
    expect(minimapShapes([], fill, stroke)).toEqual([]);
  });
});
