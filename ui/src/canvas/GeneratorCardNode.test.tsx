// The generator card on a real canvas, with the real store and facade; the shell's bridge is
// replaced by a recorder, so every check is on the commands the card makes the page send.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { ReactFlow, type NodeTypes } from '@xyflow/react';
import { useMemo } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type {
  GeneratorCard,
  GeneratorCardParams,
  Persona,
  ProductLogo,
  ProjectBundle,
  WorkflowDefinition,
} from '../api/types';
import { initialStudioData, useStudioStore } from '../store';
import {
  cardParams,
  generatorCard,
  persona as personaRecord,
  productLogo,
  projectBundle,
  projectSummary,
} from '../../tests/unit/records';

const renders: Record<string, number> = {};
vi.mock('./generator/useCardEditor', async (original) => {
  const actual = await original<typeof import('./generator/useCardEditor')>();
  return {
    ...actual,
    useCardEditor: (card: GeneratorCard) => {
      renders[card.id] = (renders[card.id] ?? 0) + 1;
      return actual.useCardEditor(card);
    },
  };
});

const { GeneratorCardNode } = await import('./GeneratorCardNode');
type GeneratorCardFlowNode = import('./GeneratorCardNode').GeneratorCardFlowNode;

// ---- the canvas library in jsdom: every element measures, observers report at once

beforeAll(() => {
  class ImmediateResizeObserver {
    constructor(private readonly callback: ResizeObserverCallback) {}
    observe(target: Element) {
      this.callback([{ target } as ResizeObserverEntry], this as unknown as ResizeObserver);
    }
    unobserve() {}
    disconnect() {}
  }
  class FlatMatrix {
    m22 = 1;
  }
  vi.stubGlobal('ResizeObserver', ImmediateResizeObserver);
  vi.stubGlobal('DOMMatrixReadOnly', FlatMatrix);
  Object.defineProperties(HTMLElement.prototype, {
    offsetWidth: { configurable: true, get: () => 412 },
    offsetHeight: { configurable: true, get: () => 900 },
  });
});

// ---- the recording bridge

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}
let calls: Call[] = [];
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};

function installBridge() {
  calls = [];
  answers = {};
  window.__VANTORO__ = {
    isShell: true,
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (answer) return answer(args);
      if (cmd === 'update_generator_card') return null;
      throw { code: 'TEST', message: `no answer for ${cmd}` };
    },
    listen: async () => () => undefined,
    unlisten: async () => undefined,
    convertFileSrc: (path: string) => `asset://${path}`,
  };
}

const callsOf = (cmd: string) => calls.filter((c) => c.cmd === cmd);
const lastSave = () => {
  const saves = callsOf('update_generator_card');
  return saves[saves.length - 1]?.args as
    | { cardId: string; workflowId: string; params: GeneratorCardParams; markRatiosCustomized: boolean }
    | undefined;
};
/** Lets pending answers arrive (file reads take a few turns of the event loop). */
const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });

// ---- fixtures

const WORKFLOWS: WorkflowDefinition[] = [
  { workflow_id: 'viral_cover_recreate_v1', requires_persona: true, quality_models: {}, default_quality: '2K' },
  { workflow_id: 'cover_retitle_rebg_v1', requires_persona: false, quality_models: {}, default_quality: '2K' },
];

const LOGOS = [
  productLogo('logo_doubao', '豆包', ['豆包', 'doubao']),
  productLogo('logo_chatgpt', 'ChatGPT', ['chatgpt', 'openai']),
  productLogo('logo_kimi', 'Kimi', ['kimi']),
];

const persona = (id: string, label: string, isDefault = false): Persona => personaRecord(id, { label, isDefault });

function makeCard(id: string, patch: Partial<GeneratorCardParams> = {}, extra: Partial<GeneratorCard> = {}): GeneratorCard {
  return generatorCard(id, {
    projectId: 'prj_1',
    posX: id === 'gen_a' ? 0 : 600,
    ...extra,
    params: cardParams({ refImageSource: '/builtin/templates/t1.png', refTemplateTitle: '爆款模板一', ...patch }),
  });
}

function bundle(cards: GeneratorCard[]): ProjectBundle {
  return projectBundle(projectSummary('prj_1', { name: '默认爆款封面画布', generatorCount: cards.length }), {
    generatorCards: cards,
  });
}

const NODE_TYPES: NodeTypes = { generatorCard: GeneratorCardNode };
const NO_CARDS: GeneratorCard[] = [];

function Canvas() {
  const cards = useStudioStore((s) => s.activeProject?.generatorCards ?? NO_CARDS);
  const nodes = useMemo(
    (): GeneratorCardFlowNode[] =>
      cards.map((c) => ({ id: c.id, type: 'generatorCard', position: { x: c.posX, y: c.posY }, data: c as GeneratorCardFlowNode['data'], width: 412, height: 900 })),
    [cards],
  );
  return (
    <div style={{ width: 1400, height: 1000 }}>
      <ReactFlow nodes={nodes} edges={[]} nodeTypes={NODE_TYPES} />
    </div>
  );
}

function setup(cards: GeneratorCard[], state: { personas?: Persona[]; logos?: ProductLogo[] } = {}) {
  installBridge();
  for (const key of Object.keys(renders)) delete renders[key];
  useStudioStore.setState({
    ...initialStudioData(),
    ready: true,
    workflows: WORKFLOWS,
    productLogos: state.logos ?? LOGOS,
    personas: state.personas ?? [],
    activeProject: bundle(cards),
    apiKey: { configured: true, maskedKey: 'sk-1••••abcd' },
  });
  render(<Canvas />);
}

/** The card element of a generator card. */
function cardEl(id = 'gen_a'): HTMLElement {
  const el = document.querySelector<HTMLElement>(`[data-drop-zone="generator-ref"][data-card-id="${id}"]`);
  if (!el) throw new Error(`no card ${id}`);
  return el;
}
const inCard = (id = 'gen_a') => within(cardEl(id));
const mainField = (id = 'gen_a') => inCard(id).getByPlaceholderText(/^输入主标题/) as HTMLInputElement;
const subField = (id = 'gen_a') => inCard(id).getByPlaceholderText(/^选填副标题/) as HTMLInputElement;

beforeEach(() => {
  vi.useRealTimers();
});
afterEach(() => {
  cleanup();
  delete window.__VANTORO__;
});

// ---------------------------------------------------------------------------

describe('saving', () => {
  const controls: [string, (card: ReturnType<typeof inCard>) => void, string][] = [
    ['a ratio toggle', (c) => fireEvent.click(c.getByRole('checkbox', { name: '输出尺寸 16:9', hidden: true })), 'update_generator_card'],
    ['a tier button', (c) => fireEvent.click(c.getByRole('button', { name: '4K', hidden: true })), 'update_generator_card'],
    ['the model select', (c) => fireEvent.change(c.getByLabelText('选择生图模型'), { target: { value: 'kling-4-0/image' } }), 'update_generator_card'],
    ['the pop-out select', (c) => fireEvent.change(c.getByLabelText('主体网感增强'), { target: { value: 'dual_rim_light' } }), 'update_generator_card'],
    ['a workflow button', (c) => fireEvent.click(c.getByRole('button', { name: '② 免传人像直接改模板', hidden: true })), 'update_generator_card'],
    ['the dispatch button', (c) => fireEvent.click(c.getByRole('button', { name: /^立即生成/, hidden: true })), 'dispatch_generation_batch'],
  ];

  it.each(controls)('%s carries the texts typed but not saved yet', async (_name, press, cmd) => {
    setup([makeCard('gen_a', { mainTitle: '旧标题' })]);
    answers.dispatch_generation_batch = () => ({ batch: {}, resultCards: [] });
    fireEvent.change(mainField(), { target: { value: '新标题还没保存' } });
    fireEvent.change(inCard().getByLabelText('扩展画面描述'), { target: { value: '补充描述' } });
    expect(calls).toEqual([]);
    press(inCard());
    await flush();
    const sent = callsOf(cmd);
    expect(sent).toHaveLength(1);
    const params = (sent[0].args.params ?? {}) as GeneratorCardParams;
    expect(params).toMatchObject({ mainTitle: '新标题还没保存', subTitle: '', extraPrompt: '补充描述' });
    expect(mainField().value).toBe('新标题还没保存');
  });

  it('saves what each control changes, and a model switch keeps the tier only where the model has it', async () => {
    setup([makeCard('gen_a', { qualityTier: '1K' })]);
    const c = inCard();
    fireEvent.change(c.getByLabelText('选择生图模型'), { target: { value: 'kling-4-0/image' } });
    await flush();
    expect(lastSave()?.params).toMatchObject({ modelId: 'kling-4-0/image', qualityTier: '2K' });
    fireEvent.click(c.getByRole('button', { name: '4K', hidden: true }));
    await flush();
    expect(lastSave()?.params).toMatchObject({ modelId: 'kling-4-0/image', qualityTier: '4K' });
    fireEvent.change(c.getByLabelText('选择生图模型'), { target: { value: 'seedream/5-5-image-to-image' } });
    await flush();
    expect(lastSave()?.params).toMatchObject({ modelId: 'seedream/5-5-image-to-image', qualityTier: '2K' });
    fireEvent.change(c.getByLabelText('主体网感增强'), { target: { value: 'white_sticker_outline' } });
    await flush();
    expect(lastSave()).toMatchObject({ markRatiosCustomized: false, params: { subjectPopFx: 'white_sticker_outline' } });
  });

  it('a workflow switch sends the new workflow id and hides the persona section, renumbering the rest', async () => {
    setup([makeCard('gen_a')]);
    expect(inCard().getByText('3. 封面标题文字')).toBeTruthy();
    expect(inCard().getByLabelText('出镜人像槽位（支持拖入照片）')).toBeTruthy();
    fireEvent.click(inCard().getByRole('button', { name: '② 免传人像直接改模板', hidden: true }));
    await flush();
    expect(lastSave()).toMatchObject({ cardId: 'gen_a', workflowId: 'cover_retitle_rebg_v1', markRatiosCustomized: false });
    expect(inCard().getByText('2. 封面标题文字')).toBeTruthy();
    expect(inCard().getByText('3. 扩展画面描述 & 产品 Logo')).toBeTruthy();
    expect(inCard().queryByLabelText('出镜人像槽位（支持拖入照片）')).toBeNull();
  });

  it('a field is saved when it loses focus with a changed text, and not when nothing changed', async () => {
    setup([makeCard('gen_a', { mainTitle: '旧标题' })]);
    fireEvent.blur(mainField());
    await flush();
    expect(callsOf('update_generator_card')).toHaveLength(0);
    fireEvent.change(subField(), { target: { value: '副标题' } });
    fireEvent.blur(subField());
    await flush();
    expect(callsOf('update_generator_card')).toHaveLength(1);
    expect(lastSave()?.params).toMatchObject({ mainTitle: '旧标题', subTitle: '副标题', titleMode: 'ai_headline' });
  });

  it('a composition is saved with its composed value at its end and is not overwritten while it runs', async () => {
    setup([makeCard('gen_a', { mainTitle: '' })]);
    const field = mainField();
    fireEvent.compositionStart(field);
    fireEvent.change(field, { target: { value: 'ni' } });
    // another save changes the stored title meanwhile
    await act(() => useStudioStore.getState().saveGeneratorCard('gen_a', 'viral_cover_recreate_v1', { ...makeCard('gen_a').params, mainTitle: '模板标题' }));
    expect(mainField().value).toBe('ni');
    fireEvent.change(field, { target: { value: '你好' } });
    fireEvent.compositionEnd(field, { target: { value: '你好' } });
    await flush();
    expect(lastSave()?.params.mainTitle).toBe('你好');
    expect(mainField().value).toBe('你好');
  });

  it('a field takes a changed stored value while another field keeps its unsaved text', async () => {
    setup([makeCard('gen_a', { mainTitle: '旧标题' })]);
    fireEvent.change(subField(), { target: { value: '正在输入的副标题' } });
    await act(() =>
      useStudioStore
        .getState()
        .saveGeneratorCard('gen_a', 'viral_cover_recreate_v1', { ...makeCard('gen_a').params, mainTitle: '模板示例标题' }),
    );
    expect(mainField().value).toBe('模板示例标题');
    expect(subField().value).toBe('正在输入的副标题');
  });

  it.each([
    ['only 3:4 chosen, pressing it keeps it', ['3:4'], ['3:4'], null],
    ['choices are appended in the order chosen', ['3:4'], ['16:9', '4:3'], ['3:4', '16:9', '4:3']],
    ['a chosen ratio is removed', ['3:4', '9:16'], ['3:4'], ['9:16']],
  ])('ratios: %s', async (_name, start, presses, expected) => {
    setup([makeCard('gen_a', { aspectRatios: start })]);
    for (const ratio of presses) {
      fireEvent.click(inCard().getByRole('checkbox', { name: `输出尺寸 ${ratio}`, hidden: true }));
      await flush();
    }
    if (expected === null) {
      expect(callsOf('update_generator_card')).toHaveLength(0);
      expect(inCard().getByRole('checkbox', { name: `输出尺寸 ${start[0]}`, hidden: true }).getAttribute('aria-checked')).toBe('true');
      return;
    }
    expect(lastSave()).toMatchObject({ markRatiosCustomized: true, params: { aspectRatios: expected } });
    expect(useStudioStore.getState().settings).toMatchObject({ preferredRatios: expected, hasCustomizedRatios: true });
    expect(inCard().getByText(`已勾选 ${expected.length} 个尺寸`)).toBeTruthy();
  });
});

describe('images', () => {
  it.each([
    ['a picked file becomes the reference', async () => '/data/adhoc/pick.png', { refImageSource: '/data/adhoc/pick.png', refTemplateTitle: '自定义参考封面' }],
    ['a cancelled dialog changes nothing', async () => null, null],
    ['a failed pick changes nothing and shows nothing', async () => { throw { code: 'IO', message: '坏了' }; }, null],
  ])('上传: %s', async (_name, answer, expected) => {
    setup([makeCard('gen_a')]);
    answers.pick_and_import_image_dialog = answer;
    fireEvent.click(inCard().getByRole('button', { name: '上传', hidden: true }));
    await flush();
    if (expected) expect(lastSave()?.params).toMatchObject(expected);
    else expect(callsOf('update_generator_card')).toHaveLength(0);
    expect(useStudioStore.getState().toasts).toEqual([]);
  });

  it('pasting an image while typing a title replaces the reference and keeps the typed title', async () => {
    setup([makeCard('gen_a')]);
    answers.import_ad_hoc_image_bytes = () => '/data/adhoc/clip.png';
    fireEvent.change(mainField(), { target: { value: '粘贴前输入' } });
    const file = new File([new Uint8Array([137, 80, 78, 71])], 'image.png', { type: 'image/png' });
    const items = [
      { kind: 'string', type: 'text/plain', getAsFile: () => null },
      { kind: 'file', type: 'image/png', getAsFile: () => file },
      { kind: 'file', type: 'image/jpeg', getAsFile: () => file },
    ];
    const notCancelled = fireEvent.paste(mainField(), { clipboardData: { items } });
    expect(notCancelled).toBe(false);
    await flush();
    expect(callsOf('import_ad_hoc_image_bytes')).toHaveLength(1);
    expect(callsOf('import_ad_hoc_image_bytes')[0].args.bytes).toEqual([137, 80, 78, 71]);
    expect(lastSave()?.params).toMatchObject({
      refImageSource: '/data/adhoc/clip.png',
      refTemplateTitle: '剪贴板粘贴参考图',
      mainTitle: '粘贴前输入',
    });
    expect(useStudioStore.getState().toasts.map((t) => [t.kind, t.text])).toEqual([['success', '已粘贴剪贴板图片作为参考封面']]);
  });

  it('a paste without an image is left to the field, and a failed import shows nothing', async () => {
    setup([makeCard('gen_a')]);
    const text = [{ kind: 'string', type: 'text/plain', getAsFile: () => null }];
    expect(fireEvent.paste(mainField(), { clipboardData: { items: text } })).toBe(true);
    const file = new File([new Uint8Array([1])], 'x.png', { type: 'image/png' });
    fireEvent.paste(cardEl(), { clipboardData: { items: [{ kind: 'file', type: 'image/png', getAsFile: () => file }] } });
    await flush();
    expect(callsOf('import_ad_hoc_image_bytes')).toHaveLength(1);
    expect(callsOf('update_generator_card')).toHaveLength(0);
    expect(useStudioStore.getState().toasts).toEqual([]);
  });

  const png = () => new File([new Uint8Array([1, 2])], '新图.png', { type: 'image/png' });
  const txt = () => new File(['a'], 'notes.txt', { type: 'text/plain' });

  it.each([
    ['an image on the card replaces the reference', () => cardEl(), [png()], { refImageSource: '/data/adhoc/drop.png', refTemplateTitle: '新图' }, null],
    [
      'an image on the persona section replaces the portrait only',
      () => inCard().getByLabelText('出镜人像槽位（支持拖入照片）'),
      [txt(), png()],
      { personaImagePath: '/data/adhoc/drop.png', refImageSource: '/builtin/templates/t1.png' },
      null,
    ],
    ['a file that is no image shows the notice', () => cardEl(), [txt()], null, '当前仅支持拖入 PNG / JPG / WebP 格式的图片文件'],
  ])('drop: %s', async (_name, target, files, expected, notice) => {
    setup([makeCard('gen_a')]);
    answers.import_ad_hoc_image_bytes = () => '/data/adhoc/drop.png';
    const dataTransfer = { types: ['Files'], files, dropEffect: 'none' };
    fireEvent.dragOver(target(), { dataTransfer });
    expect(dataTransfer.dropEffect).toBe('copy');
    fireEvent.drop(target(), { dataTransfer });
    await flush();
    expect(useStudioStore.getState().activeDropTarget).toBeNull();
    if (expected) expect(lastSave()?.params).toMatchObject(expected);
    else expect(callsOf('update_generator_card')).toHaveLength(0);
    if (notice) expect(useStudioStore.getState().toasts.map((t) => t.text)).toEqual([notice]);
  });

  it('a file drag highlights the zone under it; a template drag passes through to the canvas', () => {
    setup([makeCard('gen_a')]);
    fireEvent.dragOver(cardEl(), { dataTransfer: { types: ['Files'], files: [], dropEffect: 'none' } });
    expect(useStudioStore.getState().activeDropTarget).toEqual({ zone: 'generator-ref', cardId: 'gen_a' });
    expect(cardEl().className).toContain('pop-card-selected');
    expect(inCard().getByText('松手替换此卡参考封面')).toBeTruthy();

    const persona = inCard().getByLabelText('出镜人像槽位（支持拖入照片）');
    fireEvent.dragOver(persona, { dataTransfer: { types: ['Files'], files: [], dropEffect: 'none' } });
    expect(useStudioStore.getState().activeDropTarget).toEqual({ zone: 'generator-persona', cardId: 'gen_a' });
    expect(inCard().getByText('松手设为本卡出镜人像')).toBeTruthy();
    expect(inCard().queryByText('松手替换此卡参考封面')).toBeNull();

    // leaving the persona section for the card clears its target
    fireEvent.dragLeave(persona, { relatedTarget: cardEl(), dataTransfer: { types: ['Files'] } });
    expect(useStudioStore.getState().activeDropTarget).toBeNull();

    const onCanvas = vi.fn();
    document.addEventListener('dragover', onCanvas);
    fireEvent.dragOver(cardEl(), { dataTransfer: { types: ['application/vantoro-template-id'], files: [] } });
    document.removeEventListener('dragover', onCanvas);
    expect(onCanvas).toHaveBeenCalledTimes(1);
    expect(useStudioStore.getState().activeDropTarget).toBeNull();
  });
});

describe('persona', () => {
  it('with no persona saved, the upload adds the first one as default and puts it on the card', async () => {
    setup([makeCard('gen_a')]);
    const added = persona('per_1', '我');
    answers.pick_and_add_persona_dialog = () => added;
    answers.bootstrap_studio = () => ({ personas: [added] });
    fireEvent.click(inCard().getByRole('button', { name: '上传本人照', hidden: true }));
    await flush();
    expect(callsOf('pick_and_add_persona_dialog')[0].args).toEqual({ makeDefault: true });
    expect(lastSave()?.params.personaImagePath).toBe('/data/personas/per_1.png');
    expect(inCard().getByRole('button', { name: '我', hidden: true }).getAttribute('aria-pressed')).toBe('true');
  });

  it('saved personas are offered as thumbnails; a photo that is none of them shows apart', async () => {
    setup([makeCard('gen_a', { personaImagePath: '/data/adhoc/other.png' })], {
      personas: [persona('per_1', '正面'), persona('per_2', '侧面')],
    });
    expect(inCard().getByAltText('当前人像')).toBeTruthy();
    expect(inCard().getByRole('button', { name: '+新增', hidden: true })).toBeTruthy();
    fireEvent.click(inCard().getByRole('button', { name: '侧面', hidden: true }));
    await flush();
    expect(lastSave()?.params.personaImagePath).toBe('/data/personas/per_2.png');
    expect(inCard().queryByAltText('当前人像')).toBeNull();
    answers.pick_and_add_persona_dialog = () => null;
    fireEvent.click(inCard().getByRole('button', { name: '+新增', hidden: true }));
    await flush();
    expect(callsOf('pick_and_add_persona_dialog')[0].args).toEqual({ makeDefault: false });
    expect(callsOf('update_generator_card')).toHaveLength(1);
  });
});

describe('logos', () => {
  const panel = () => screen.queryByRole('dialog', { name: '产品Logo选择面板', hidden: true });
  const openPanel = () => fireEvent.click(inCard().getByRole('button', { name: '从产品Logo库添加到卡片', hidden: true }));

  it('the panel searches the library and toggles logos; automatic ones are excluded and restored', async () => {
    setup([makeCard('gen_a')]);
    fireEvent.change(mainField(), { target: { value: '豆包 上新' } });
    expect(inCard().getByText('自动带 豆包 Logo')).toBeTruthy();
    openPanel();
    const p = within(panel()!);
    const search = p.getByLabelText('搜索库内产品Logo') as HTMLInputElement;
    expect(search.placeholder).toBe('搜索产品名或触发词（共 3 个）…');
    const auto = p.getByRole('checkbox', { name: '选择产品Logo 豆包', hidden: true });
    expect(auto.getAttribute('aria-checked')).toBe('true');
    expect(p.getByText('文案已自动匹配')).toBeTruthy();

    fireEvent.click(auto);
    await flush();
    expect(lastSave()?.params).toMatchObject({ excludedAutoLogoIds: ['logo_doubao'], selectedLogoIds: [], mainTitle: '豆包 上新' });
    expect(inCard().queryByText('自动带 豆包 Logo')).toBeNull();
    expect(inCard().getByRole('button', { name: '恢复已排除的自动Logo', hidden: true }).textContent).toBe('恢复自动Logo (1)');

    fireEvent.click(p.getByRole('checkbox', { name: '选择产品Logo 豆包', hidden: true }));
    await flush();
    expect(lastSave()?.params).toMatchObject({ excludedAutoLogoIds: [], selectedLogoIds: [] });
    expect(inCard().getByText('自动带 豆包 Logo')).toBeTruthy();

    fireEvent.change(search, { target: { value: ' KIMI ' } });
    expect(p.queryByRole('checkbox', { name: '选择产品Logo 豆包', hidden: true })).toBeNull();
    fireEvent.click(p.getByRole('checkbox', { name: '选择产品Logo Kimi', hidden: true }));
    await flush();
    expect(lastSave()?.params.selectedLogoIds).toEqual(['logo_kimi']);
    expect(inCard().getByText('已选 Kimi Logo')).toBeTruthy();
    expect(inCard().getByRole('button', { name: '从产品Logo库添加到卡片', hidden: true }).textContent).toBe('+选库内Logo (1)');

    fireEvent.change(search, { target: { value: '不存在' } });
    expect(p.getByText('未找到匹配的库内 Logo，可点右上角「传图」或「维护」新增')).toBeTruthy();
    fireEvent.click(p.getByRole('button', { name: '清空Logo搜索词', hidden: true }));
    expect(search.value).toBe('');
  });

  it('closes on 完成, on Escape and on a press outside its row; reopening empties the search', () => {
    setup([makeCard('gen_a')]);
    openPanel();
    fireEvent.change(within(panel()!).getByLabelText('搜索库内产品Logo'), { target: { value: 'kimi' } });
    fireEvent.mouseDown(within(panel()!).getByText('Kimi'));
    expect(panel()).not.toBeNull();
    fireEvent.mouseDown(mainField());
    expect(panel()).toBeNull();
    openPanel();
    expect((within(panel()!).getByLabelText('搜索库内产品Logo') as HTMLInputElement).value).toBe('');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(panel()).toBeNull();
    openPanel();
    fireEvent.click(within(panel()!).getByRole('button', { name: '完成', hidden: true }));
    expect(panel()).toBeNull();
  });

  it('chips remove their logo, and a custom logo is attached once', async () => {
    setup([
      makeCard('gen_a', { mainTitle: 'chatgpt', selectedLogoIds: ['logo_kimi'], customLogoPaths: ['/data/logos/c1.png'] }),
    ]);
    const c = inCard();
    expect(c.getByAltText('自定义Logo 1')).toBeTruthy();
    fireEvent.click(c.getByRole('button', { name: '移除已选的 Kimi Logo', hidden: true }));
    await flush();
    expect(lastSave()?.params.selectedLogoIds).toEqual([]);
    fireEvent.click(c.getByRole('button', { name: '移除自定义产品Logo', hidden: true }));
    await flush();
    expect(lastSave()?.params.customLogoPaths).toEqual([]);
    fireEvent.click(c.getByRole('button', { name: '移除自动匹配的 ChatGPT Logo', hidden: true }));
    await flush();
    expect(lastSave()?.params.excludedAutoLogoIds).toEqual(['logo_chatgpt']);

    answers.pick_and_import_image_dialog = () => '/data/logos/c2.png';
    fireEvent.click(c.getByRole('button', { name: '添加自定义产品Logo图', hidden: true }));
    await flush();
    expect(lastSave()?.params.customLogoPaths).toEqual(['/data/logos/c2.png']);
    expect(useStudioStore.getState().toasts.map((t) => t.text)).toEqual(['已附加自定义产品 Logo 参考图']);
    const saves = callsOf('update_generator_card').length;
    fireEvent.click(c.getByRole('button', { name: '添加自定义产品Logo图', hidden: true }));
    await flush();
    expect(callsOf('update_generator_card')).toHaveLength(saves);
    expect(useStudioStore.getState().toasts).toHaveLength(1);
  });
});

describe('the rest of the card', () => {
  it.each([
    ['the typed title', { mainTitle: '存着的' }, '输入中的标题', '输入中的标题'],
    ['the template title when no title is typed', { mainTitle: '' }, '   ', '爆款模板一'],
    ['the fallback name', { mainTitle: '', refTemplateTitle: null }, '', '封面生成器卡'],
  ])('delete asks for confirmation with %s', (_name, patch, typed, label) => {
    setup([makeCard('gen_a', patch)]);
    fireEvent.change(mainField(), { target: { value: typed } });
    fireEvent.click(inCard().getByRole('button', { name: '删除此生成器卡', hidden: true }));
    expect(useStudioStore.getState().pendingDeleteTargets).toEqual([{ id: 'gen_a', kind: 'generator', label }]);
    expect(calls).toEqual([]);
  });

  it('the template picker opens for this card and 维护 opens the logo panel of the sidebar', () => {
    setup([makeCard('gen_a'), makeCard('gen_b')]);
    act(() => useStudioStore.setState({ sidebarCollapsed: true, drawerOpen: false }));
    fireEvent.click(inCard('gen_b').getByRole('button', { name: '模板库选图', hidden: true }));
    expect(useStudioStore.getState().templatePickerCardId).toBe('gen_b');
    fireEvent.click(inCard().getByRole('button', { name: '打开产品Logo图库管理', hidden: true }));
    expect(useStudioStore.getState()).toMatchObject({ activeRailTab: 'logos', drawerOpen: true, sidebarCollapsed: false });
    expect(calls).toEqual([]);
  });

  it('while a dispatch is in flight the button is busy and sends nothing', () => {
    setup([makeCard('gen_a')]);
    act(() => useStudioStore.setState({ submittingCardIds: { gen_a: true } }));
    const button = inCard().getByRole('button', { name: '正在提交生图任务…', hidden: true }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.click(button);
    expect(callsOf('dispatch_generation_batch')).toHaveLength(0);
  });

  it('an event for another card does not render this one again', async () => {
    setup([makeCard('gen_a'), makeCard('gen_b')]);
    const before = renders.gen_a;
    expect(before).toBeGreaterThan(0);
    const seenB = renders.gen_b;
    fireEvent.change(mainField('gen_b'), { target: { value: 'B 的标题' } });
    fireEvent.blur(mainField('gen_b'));
    await flush();
    act(() => {
      useStudioStore.setState({ submittingCardIds: { gen_b: true } });
      useStudioStore.getState().setActiveDropTarget({ zone: 'generator-ref', cardId: 'gen_b' });
    });
    act(() => useStudioStore.getState().setActiveDropTarget({ zone: 'generator-persona', cardId: 'gen_b' }));
    expect(renders.gen_b).toBeGreaterThan(seenB);
    expect(renders.gen_a).toBe(before);
  });
});
