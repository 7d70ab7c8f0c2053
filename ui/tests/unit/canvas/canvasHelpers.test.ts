import { afterEach, describe, expect, it } from 'vitest';
import {
  DROP_ZONE_PRIORITY,
  clientToFlowPosition,
  describeNode,
  filterImageFiles,
  isEditableTarget,
  isFileDrag,
  resolveDropZone,
  setFlowPositionConverter,
} from '../../../src/canvas/canvasHelpers';

afterEach(() => {
  document.body.innerHTML = '';
  setFlowPositionConverter(null);
  delete (document as { elementsFromPoint?: unknown }).elementsFromPoint;
  delete (document as { elementFromPoint?: unknown }).elementFromPoint;
});

describe('describeNode', () => {
  it.each([
    ['a generator with a title', 'generatorCard', { params: { mainTitle: ' 春季新品 ', refTemplateTitle: '模板' } }, 'generator', '春季新品'],
    ['a generator without a title', 'generatorCard', { params: { mainTitle: '  ', refTemplateTitle: '手绘模板' } }, 'generator', '手绘模板'],
    ['a bare generator', 'generatorCard', { params: { mainTitle: '', refTemplateTitle: null } }, 'generator', '封面生成器卡'],
    ['an image card', 'imageCard', { title: ' 截图 ' }, 'image', '截图'],
    ['an untitled image card', 'imageCard', { title: '' }, 'image', '本地图片卡'],
    ['a result card', 'resultCard', { titleSnapshot: '春季新品', aspectRatio: '3:4', batchIndex: 1 }, 'result', '春季新品 (3:4 · 第1批)'],
    ['an untitled result card', 'resultCard', { titleSnapshot: '', aspectRatio: '16:9', batchIndex: 2 }, 'result', '结果卡 (16:9 · 第2批)'],
    ['any other node counts as a result', undefined, { titleSnapshot: 'x', aspectRatio: '9:16', batchIndex: 3 }, 'result', 'x (9:16 · 第3批)'],
  ])('%s', (_what, type, data, kind, label) => {
    expect(describeNode({ id: 'n1', type, data })).toEqual({ id: 'n1', kind, label });
  });
});

describe('isEditableTarget', () => {
  const make = (html: string) => {
    document.body.innerHTML = html;
    return document.getElementById('t');
  };
  it.each([
    ['an input', '<input id="t">', true],
    ['a text area', '<textarea id="t"></textarea>', true],
    ['a select', '<select id="t"></select>', true],
    ['content-editable', '<div id="t" contenteditable="true"></div>', true],
    ['content-editable without a value', '<div id="t" contenteditable></div>', true],
    ['inside content-editable', '<div contenteditable="true"><b id="t">x</b></div>', true],
    ['content-editable switched off', '<div id="t" contenteditable="false"></div>', false],
    ['inside a label of an input', '<label><input><span id="t">x</span></label>', false],
    ['a button', '<button id="t">x</button>', false],
    ['plain text', '<p id="t">x</p>', false],
  ])('%s', (_what, html, expected) => {
    expect(isEditableTarget(make(html))).toBe(expected);
  });

  it.each([
    ['null', null],
    ['the window', window],
    ['the document', document],
  ])('%s is not editable', (_what, target) => {
    expect(isEditableTarget(target as EventTarget | null)).toBe(false);
  });
});

describe('isFileDrag and filterImageFiles', () => {
  const transfer = (types: string[], files: File[] = []) =>
    ({ dataTransfer: { types, files } as unknown as DataTransfer });
  const png = new File(['x'], 'a.png');
  it.each([
    ['files by type', transfer(['Files']), true],
    ['files without the type', transfer([], [png]), true],
    ['a template from the sidebar', transfer(['application/vantoro-template-id', 'Files'], [png]), false],
    ['text only', transfer(['text/plain']), false],
    ['no data transfer', { dataTransfer: null }, false],
  ])('isFileDrag: %s', (_what, event, expected) => {
    expect(isFileDrag(event)).toBe(expected);
  });

  it('keeps PNG, JPEG and WebP files by name or by type', () => {
    const files = [
      new File(['x'], ' A.PNG '),
      new File(['x'], 'b.jpeg'),
      new File(['x'], 'c.jpg'),
      new File(['x'], 'd.WebP'),
      new File(['x'], 'e', { type: 'image/jpeg' }),
      new File(['x'], 'f.gif', { type: 'image/gif' }),
      new File(['x'], 'g.png.txt'),
      new File(['x'], 'h.svg', { type: 'image/svg+xml' }),
    ];
    expect(filterImageFiles(files).map((f) => f.name)).toEqual([' A.PNG ', 'b.jpeg', 'c.jpg', 'd.WebP', 'e']);
    expect(filterImageFiles(null)).toEqual([]);
  });
});

describe('resolveDropZone', () => {
  // A canvas holding a generator card (a ref zone) with a persona section, the templates
  // drawer, and two dialogs: the template picker (whose box is a zone) and the key dialog.
  const page = () => {
    document.body.innerHTML = `
      <div id="canvas" data-drop-zone="infinite-canvas">
        <div id="card" data-drop-zone="generator-ref" data-card-id="gen_1">
          <div id="persona" data-drop-zone="generator-persona" data-card-id="gen_1"><span id="persona-text">x</span></div>
          <div id="title">t</div>
        </div>
        <div id="nameless" data-drop-zone="generator-ref" data-card-id=""></div>
        <div id="odd" data-drop-zone="somewhere-else"><span id="odd-child">x</span></div>
      </div>
      <aside id="drawer" data-drop-zone="template-library"></aside>
      <div id="picker" role="dialog"><div id="picker-box" data-drop-zone="template-library-modal"><img id="picker-img"></div></div>
      <div id="key" role="dialog"><input id="key-input"></div>`;
  };
  const at = (...ids: string[]) => {
    page();
    const list = ids.map((id) => document.getElementById(id)!);
    (document as { elementsFromPoint?: unknown }).elementsFromPoint = () => list;
  };

  it.each([
    ['the persona section of a card', ['persona-text', 'persona', 'card', 'canvas'], { zone: 'generator-persona', cardId: 'gen_1' }],
    ['the rest of the card', ['title', 'card', 'canvas'], { zone: 'generator-ref', cardId: 'gen_1' }],
    ['the lowest number wins whatever the order', ['canvas', 'card', 'persona'], { zone: 'generator-persona', cardId: 'gen_1' }],
    ['empty canvas', ['canvas'], { zone: 'infinite-canvas' }],
    ['a card zone with an empty card id', ['nameless', 'canvas'], { zone: 'generator-ref' }],
    ['an unknown zone is skipped without climbing', ['odd-child', 'odd'], null],
    ['the drawer', ['drawer'], { zone: 'template-library' }],
    ['the template picker', ['picker-img', 'picker-box', 'picker', 'canvas'], { zone: 'template-library-modal' }],
    ['the picker dialog outside its box', ['picker', 'canvas'], { zone: 'infinite-canvas' }],
    ['another dialog', ['key-input', 'key', 'card', 'canvas'], null],
    ['nothing there', [], null],
  ])('%s', (_what, ids, expected) => {
    at(...ids);
    expect(resolveDropZone(10, 10)).toEqual(expected);
  });

  it.each([
    [-1, 10],
    [10, -0.5],
    [Number.NaN, 10],
    [10, Number.POSITIVE_INFINITY],
  ])('a point (%s, %s) gives no zone', (x, y) => {
    at('canvas');
    expect(resolveDropZone(x, y)).toBeNull();
  });

  it('uses the topmost element alone when the page cannot list them all', () => {
    page();
    (document as { elementFromPoint?: unknown }).elementFromPoint = () => document.getElementById('key-input');
    expect(resolveDropZone(5, 5)).toBeNull();
    (document as { elementFromPoint?: unknown }).elementFromPoint = () => document.getElementById('persona-text');
    expect(resolveDropZone(5, 5)).toEqual({ zone: 'generator-persona', cardId: 'gen_1' });
  });

  it('orders the zones as the priorities say', () => {
    expect(Object.entries(DROP_ZONE_PRIORITY).sort((a, b) => a[1] - b[1]).map(([z]) => z)).toEqual([
      'template-library-modal',
      'template-library',
      'generator-persona',
      'generator-ref',
      'infinite-canvas',
    ]);
  });
});

describe('clientToFlowPosition', () => {
  it('converts through the mounted canvas, and gives nothing without one', () => {
    expect(clientToFlowPosition(10, 20)).toBeNull();
    setFlowPositionConverter((x, y) => ({ x: (x - 100) / 2, y: (y - 50) / 2 }));
    expect(clientToFlowPosition(300, 150)).toEqual({ x: 100, y: 50 });
    setFlowPositionConverter(null);
    expect(clientToFlowPosition(300, 150)).toBeNull();
  });
});
