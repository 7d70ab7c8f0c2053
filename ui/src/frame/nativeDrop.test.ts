import { describe, expect, it } from 'vitest';
import type { DropTarget, NativeFileDropPayload } from '../api/types';
import { templateGroup as group } from '../../tests/unit/records';
import type { StudioState } from '../store';
import { createNativeDropHandler, type ResolvedZone } from './nativeDrop';

type Call = [string, ...unknown[]];

function fakeState(overrides: Partial<StudioState>, calls: Call[]) {
  const record =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push([name, ...args]);
      if (name === 'setActiveDropTarget') state.activeDropTarget = args[0] as DropTarget | null;
      return Promise.resolve(true);
    };
  const state = {
    templateGroups: [group('grp_default', '默认分组'), group('grp_tech', '科技号')],
    selectedTemplateGroupId: 'grp_default',
    templatePickerModalGroupId: 'all',
    activeRailTab: 'templates',
    drawerOpen: true,
    activeDropTarget: null,
    kieKeyModalOpen: false,
    settingsModalOpen: false,
    templatePickerCardId: null,
    pendingDeleteTargets: [],
    lightboxImageSrc: null,
    setActiveDropTarget: record('setActiveDropTarget'),
    pushToast: record('pushToast'),
    setRailTab: record('setRailTab'),
    importDroppedTemplatesFromPaths: record('importDroppedTemplatesFromPaths'),
    applyDroppedImageToGeneratorSlot: record('applyDroppedImageToGeneratorSlot'),
    addImageCardsFromPaths: record('addImageCardsFromPaths'),
    ...overrides,
  } as unknown as StudioState;
  return state;
}

const drop = (imagePaths: string[], paths = imagePaths): NativeFileDropPayload => ({
  kind: 'drop',
  clientX: 700,
  clientY: 400,
  paths,
  imagePaths,
});

const IMGS = ['/in/a.png', '/in/b.webp', '/in/c.jpg'];

describe('routing of a native drop by the zone under the pointer', () => {
  const cases: Array<{
    name: string;
    state?: Partial<StudioState>;
    zone: ResolvedZone | null;
    flow?: { x: number; y: number } | null;
    payload: NativeFileDropPayload;
    expected: Call[];
  }> = [
    {
      name: 'outside every zone: nothing, not even the notice',
      zone: null,
      payload: drop([], ['/in/readme.pdf']),
      expected: [['setActiveDropTarget', null]],
    },
    {
      name: 'no image among the files: the notice only',
      zone: { zone: 'infinite-canvas' },
      payload: drop([], ['/in/readme.pdf']),
      expected: [
        ['setActiveDropTarget', null],
        ['pushToast', 'info', '当前仅支持拖入 PNG / JPG / WebP 格式的图片文件'],
      ],
    },
    {
      name: 'canvas: all images, placed 140 up and left of the canvas point',
      zone: { zone: 'infinite-canvas' },
      flow: { x: 500, y: 300 },
      payload: drop(IMGS),
      expected: [
        ['setActiveDropTarget', null],
        ['addImageCardsFromPaths', IMGS, { x: 360, y: 160 }],
      ],
    },
    {
      name: 'canvas without a mounted converter: no point',
      zone: { zone: 'infinite-canvas' },
      flow: null,
      payload: drop(IMGS),
      expected: [
        ['setActiveDropTarget', null],
        ['addImageCardsFromPaths', IMGS, null],
      ],
    },
    {
      name: 'template library seen from the history tab with filter "all": switch tab, default group',
      state: { activeRailTab: 'history', selectedTemplateGroupId: 'all' },
      zone: { zone: 'template-library' },
      payload: drop(IMGS),
      expected: [
        ['setActiveDropTarget', null],
        ['setRailTab', 'templates'],
        ['importDroppedTemplatesFromPaths', 'grp_default', IMGS],
      ],
    },
    {
      name: 'template library with a closed drawer and a real group filter',
      state: { drawerOpen: false, selectedTemplateGroupId: 'grp_tech' },
      zone: { zone: 'template-library' },
      payload: drop(IMGS),
      expected: [
        ['setActiveDropTarget', null],
        ['setRailTab', 'templates'],
        ['importDroppedTemplatesFromPaths', 'grp_tech', IMGS],
      ],
    },
    {
      name: 'template library filtered on a group that is gone: default group, tab left alone',
      state: { selectedTemplateGroupId: 'grp_deleted' },
      zone: { zone: 'template-library' },
      payload: drop(IMGS),
      expected: [
        ['setActiveDropTarget', null],
        ['importDroppedTemplatesFromPaths', 'grp_default', IMGS],
      ],
    },
    {
      name: 'template picker panel: its own group filter',
      state: { templatePickerCardId: 'gen_1', templatePickerModalGroupId: 'grp_tech' },
      zone: { zone: 'template-library-modal' },
      payload: drop(IMGS),
      expected: [
        ['setActiveDropTarget', null],
        ['importDroppedTemplatesFromPaths', 'grp_tech', IMGS],
      ],
    },
    {
      name: 'template picker backdrop over the sidebar library: nothing',
      state: { templatePickerCardId: 'gen_1' },
      zone: { zone: 'template-library' },
      payload: drop(IMGS),
      expected: [['setActiveDropTarget', null]],
    },
    {
      name: 'any dialog open over the canvas: nothing',
      state: { settingsModalOpen: true },
      zone: { zone: 'infinite-canvas' },
      flow: { x: 0, y: 0 },
      payload: drop(IMGS),
      expected: [['setActiveDropTarget', null]],
    },
    {
      name: 'persona slot of a card: the first image',
      zone: { zone: 'generator-persona', cardId: 'gen_7' },
      payload: drop(IMGS),
      expected: [
        ['setActiveDropTarget', null],
        ['applyDroppedImageToGeneratorSlot', 'gen_7', 'persona', { kind: 'path', path: '/in/a.png' }],
      ],
    },
    {
      name: 'reference slot without a card id: nothing',
      zone: { zone: 'generator-ref' },
      payload: drop(IMGS),
      expected: [['setActiveDropTarget', null]],
    },
  ];

  it.each(cases)('$name', ({ state, zone, flow, payload, expected }) => {
    const calls: Call[] = [];
    const s = fakeState(state ?? {}, calls);
    const handle = createNativeDropHandler({
      getState: () => s,
      resolveDropZone: () => zone,
      clientToFlowPosition: () => flow ?? null,
    });
    handle(payload);
    expect(calls).toEqual(expected);
  });
});

describe('highlight while a native drag moves', () => {
  it('remembers the file count from enter, sets the target only when zone or card changes, clears on leave', () => {
    const calls: Call[] = [];
    const s = fakeState({}, calls);
    let zone: ResolvedZone | null = { zone: 'generator-ref', cardId: 'gen_1' };
    const handle = createNativeDropHandler({
      getState: () => s,
      resolveDropZone: () => zone,
      clientToFlowPosition: () => null,
    });
    const move = (kind: NativeFileDropPayload['kind'], paths: string[], imagePaths: string[]) =>
      handle({ kind, clientX: 1, clientY: 1, paths, imagePaths });

    move('enter', ['/a.png', '/b.txt', '/c.png'], ['/a.png', '/c.png']);
    move('over', [], []);
    zone = { zone: 'generator-ref', cardId: 'gen_2' };
    move('over', [], []);
    zone = null;
    move('over', [], []);
    move('over', [], []);
    move('leave', [], []);
    zone = { zone: 'infinite-canvas' };
    move('enter', ['/x.txt'], []);
    move('enter', [], []);

    expect(calls).toEqual([
      ['setActiveDropTarget', { zone: 'generator-ref', cardId: 'gen_1', fileCount: 2 }],
      ['setActiveDropTarget', { zone: 'generator-ref', cardId: 'gen_2', fileCount: 2 }],
      ['setActiveDropTarget', null],
      ['setActiveDropTarget', null],
      ['setActiveDropTarget', { zone: 'infinite-canvas', fileCount: 1 }],
      ['setActiveDropTarget', { zone: 'infinite-canvas' }],
    ]);
  });
});
