import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { normalizeError, resultCardHeight } from '../../../src/api/helpers';
import { PreviewBackend, resetPreviewBackend } from '../../../src/api/preview';
import { studioApi } from '../../../src/api/studioApi';
import type { GeneratorCardParams, HistoryCoverAddedPayload, ResultCard } from '../../../src/api/types';

const builtinDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../../public/builtin');
const builtin = (name: string) => JSON.parse(readFileSync(path.join(builtinDir, name), 'utf8'));

/** The first bytes of a PNG file of the given size: enough for the preview's image check. */
function pngHeader(width: number, height: number): Uint8Array<ArrayBuffer> {
  const b = new Uint8Array(33);
  b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  new DataView(b.buffer).setUint32(16, width);
  new DataView(b.buffer).setUint32(20, height);
  return b;
}
const fileOf = (bytes: Uint8Array<ArrayBuffer>, name: string, type = 'image/png') => new File([bytes], name, { type });

const failure = (p: Promise<unknown>) => p.then(() => null, normalizeError);

beforeEach(() => {
  resetPreviewBackend();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the preview back end at start', () => {
  it('holds the default project with its first card, the default group and the builtin logos', async () => {
    const boot = await studioApi.bootstrap();
    expect(boot.projects.map((p) => [p.name, p.generatorCount, p.resultCount])).toEqual([['默认爆款封面画布', 1, 0]]);
    expect(boot.activeProject.project.id).toBe(boot.projects[0].id);
    const [card] = boot.activeProject.generatorCards;
    expect([card.posX, card.posY, card.workflowId]).toEqual([80, 80, 'viral_cover_recreate_v1']);
    expect(card.params).toMatchObject({
      refImageSource: '/builtin/templates/tpl_cutout_001.webp',
      refTemplateTitle: '手绘数据故事四宫格',
      mainTitle: '如何用数据讲好你的故事',
      aspectRatios: ['3:4'],
      modelId: 'gpt-image-2-6/sunburst-image-to-image',
      qualityTier: '2K',
    });
    expect(boot.templateLibrary.groups.map((g) => [g.id, g.name, g.isDefault])).toEqual([['grp_default', '默认分组', true]]);
    expect(boot.templateLibrary.templates).toEqual([]);
    expect(boot.productLogos).toHaveLength(65);
    expect(new Set(boot.productLogos.map((l) => l.id))).toEqual(
      new Set(builtin('logos.json').map((l: { id: string }) => l.id)),
    );
    expect(boot.apiKey).toEqual({ configured: false, maskedKey: null });
    // A second start gives the same project and no second card.
    const again = await studioApi.bootstrap();
    expect(again.activeProject.generatorCards).toEqual(boot.activeProject.generatorCards);
  });

  it('takes the six builtin templates once', () => {
    const backend = new PreviewBackend();
    const raw = builtin('templates.json');
    backend.seedBuiltinTemplates(raw);
    backend.deleteTemplateItem('tpl_cutout_002');
    backend.seedBuiltinTemplates(raw);
    const lib = backend.bootstrap().templateLibrary;
    expect(lib.templates.map((t) => t.id)).toEqual(['tpl_cutout_001', 'tpl_cutout_003', 'tpl_cutout_004', 'tpl_cutout_005', 'tpl_cutout_006']);
    expect(lib.templates[0]).toMatchObject({
      groupId: 'grp_default',
      title: '手绘数据故事四宫格',
      localAssetPath: '/builtin/templates/tpl_cutout_001.webp',
      nativeAspectRatio: '3:4',
      exampleSubTitle: '分享20个常用数据动态图',
      defaultPopFx: 'keep_original',
      isBuiltin: true,
    });
    expect(lib.groups[0].templateCount).toBe(5);
  });

  it('answers copies: changing an answer does not change the back end', async () => {
    const boot = await studioApi.bootstrap();
    boot.activeProject.generatorCards[0].params.mainTitle = 'changed';
    boot.productLogos.length = 0;
    const again = await studioApi.bootstrap();
    expect(again.activeProject.generatorCards[0].params.mainTitle).toBe('如何用数据讲好你的故事');
    expect(again.productLogos).toHaveLength(65);
  });
});

describe('a simulated dispatch', () => {
  async function startWithKey() {
    await studioApi.saveKieApiKey('sk-preview-key');
    const boot = await studioApi.bootstrap();
    const card = boot.activeProject.generatorCards[0];
    return { boot, card };
  }

  it('answers generating cards and turns them succeeded 450 ms later, with both events', async () => {
    vi.useFakeTimers();
    const { boot, card } = await startWithKey();
    const updates: ResultCard[] = [];
    const covers: HistoryCoverAddedPayload[] = [];
    const stopCards = await studioApi.onResultCardUpdated((c) => updates.push(c));
    const stopCovers = await studioApi.onHistoryCoverAdded((p) => covers.push(p));

    const params: GeneratorCardParams = { ...card.params, aspectRatios: ['9:16', '4:3'] };
    const answer = await studioApi.dispatchBatch(card.id, 'cover_retitle_rebg_v1', params);
    expect(answer.batch).toMatchObject({ generatorCardId: card.id, batchIndex: 1, qualityTier: '2K', requiresPersona: false });
    expect(answer.resultCards.map((r) => [r.aspectRatio, r.status, r.attemptSeq, r.revision])).toEqual([
      ['9:16', 'generating', 1, 1],
      ['4:3', 'generating', 1, 1],
    ]);
    // Right of the generator card, one below the other.
    const [first, second] = answer.resultCards;
    expect(first.posX).toBeGreaterThan(card.posX + 412);
    expect(second.posX).toBe(first.posX);
    expect([first.posY, second.posY]).toEqual([card.posY, card.posY + resultCardHeight('9:16') + 48]);

    await vi.advanceTimersByTimeAsync(449);
    expect(updates).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(updates.map((u) => [u.id, u.status, u.revision, u.localFilePath])).toEqual([
      [first.id, 'succeeded', 2, card.params.refImageSource],
      [second.id, 'succeeded', 2, card.params.refImageSource],
    ]);
    expect(covers.map((c) => [c.cover.aspectRatio, c.cover.localFilePath, c.resultCardPresent])).toEqual([
      ['9:16', card.params.refImageSource, true],
      ['4:3', card.params.refImageSource, true],
    ]);
    expect(updates[0].historyCoverId).toBe(covers[0].cover.id);
    expect(covers[0].cover).toMatchObject({
      projectIdSnapshot: boot.activeProject.project.id,
      projectNameSnapshot: '默认爆款封面画布',
      titleSnapshot: '如何用数据讲好你的故事',
      workflowId: 'cover_retitle_rebg_v1',
    });

    // A later batch lands below the earlier results; the history lists both covers newest first.
    const later = await studioApi.dispatchBatch(card.id, 'cover_retitle_rebg_v1', { ...params, aspectRatios: ['3:4'] });
    expect(later.batch.batchIndex).toBe(2);
    expect(later.resultCards[0].posY).toBe(second.posY + resultCardHeight('4:3') + 48);
    const loaded = await studioApi.loadProject(boot.activeProject.project.id);
    expect(loaded.resultCards.map((r) => r.status)).toEqual(['succeeded', 'succeeded', 'generating']);
    expect(loaded.generatorCards[0].workflowId).toBe('cover_retitle_rebg_v1');
    expect((await studioApi.listHistoryCovers('4:3')).map((c) => c.aspectRatio)).toEqual(['4:3']);

    stopCards();
    stopCovers();
    await vi.advanceTimersByTimeAsync(450);
    expect(updates).toHaveLength(2);
  });

  it('a result card deleted before it finishes still files its cover', async () => {
    vi.useFakeTimers();
    const { card } = await startWithKey();
    const updates: ResultCard[] = [];
    const covers: HistoryCoverAddedPayload[] = [];
    await studioApi.onResultCardUpdated((c) => updates.push(c));
    await studioApi.onHistoryCoverAdded((p) => covers.push(p));
    const answer = await studioApi.dispatchBatch(card.id, card.workflowId, card.params);
    await studioApi.deleteResultCard(answer.resultCards[0].id);
    await vi.advanceTimersByTimeAsync(450);
    expect(updates).toEqual([]);
    expect(covers.map((c) => c.resultCardPresent)).toEqual([false]);
  });

  it.each([
    ['no key stored', false, (p: GeneratorCardParams) => p, 'API_KEY_MISSING', '尚未配置 Kie.ai API Key，请先点击顶部「配置算力 Key」填入'],
    ['no reference image', true, (p: GeneratorCardParams) => ({ ...p, refImageSource: ' ' }), 'VALIDATION_ERROR', '请先选择一张精选封面模板或上传参考图'],
    ['a blank main title', true, (p: GeneratorCardParams) => ({ ...p, mainTitle: ' ' }), 'VALIDATION_ERROR', '请填写主标题文字，或切换为「仅擦除旧字输出无字底图」模式'],
    ['no ratio', true, (p: GeneratorCardParams) => ({ ...p, aspectRatios: [] }), 'VALIDATION_ERROR', '请至少勾选 1 个目标封面比例'],
    ['an unknown ratio', true, (p: GeneratorCardParams) => ({ ...p, aspectRatios: ['3:4', ' 16:9'] }), 'VALIDATION_ERROR', '不支持的画幅比例： 16:9'],
    ['a tier the model lacks', true, (p: GeneratorCardParams) => ({ ...p, modelId: 'kling-4-0/image', qualityTier: '1K' }), 'VALIDATION_ERROR', '模型 kling-4-0/image 不支持清晰度档位 1K，请切换该模型支持的清晰度档位'],
  ])('is refused with %s', async (_what, withKey, change, code, message) => {
    if (withKey) await studioApi.saveKieApiKey('sk-preview-key');
    const boot = await studioApi.bootstrap();
    const card = boot.activeProject.generatorCards[0];
    await expect(failure(studioApi.dispatchBatch(card.id, 'cover_retitle_rebg_v1', change(card.params)))).resolves.toEqual({ code, message });
    expect((await studioApi.loadProject(boot.activeProject.project.id)).resultCards).toEqual([]);
  });

  it('refuses a retry', async () => {
    await expect(failure(studioApi.retryResultCard('res_x'))).resolves.toEqual({
      code: 'UNSUPPORTED',
      message: '桌面端模式支持真实重试',
    });
  });
});

describe('key, credits and connectivity', () => {
  it('answers the fixed balance and keeps only the masked key', async () => {
    await expect(failure(studioApi.fetchKieCredits())).resolves.toMatchObject({ code: 'API_KEY_MISSING' });
    await expect(failure(studioApi.saveKieApiKey(' 1234567 '))).resolves.toEqual({
      code: 'VALIDATION_ERROR',
      message: '请输入有效的 Kie.ai API Key',
    });
    await expect(studioApi.saveKieApiKey('  sk-abcdefgh1234 ')).resolves.toEqual({ credits: 1280 });
    await expect(studioApi.fetchKieCredits()).resolves.toEqual({ credits: 1280 });
    expect((await studioApi.bootstrap()).apiKey).toEqual({ configured: true, maskedKey: 'sk-a••••1234' });
    await expect(studioApi.clearKieApiKey()).resolves.toEqual({ configured: false, maskedKey: null });
  });

  it('answers the connectivity test with a fixed success', async () => {
    await expect(studioApi.testConnectivity('system', '')).resolves.toEqual({
      reachable: true,
      latencyMs: 68,
      statusCode: 200,
      detail: '浏览器预览模式：模拟 Kie.ai 连通正常（68 ms）',
    });
    await expect(failure(studioApi.testConnectivity('manual', '  '))).resolves.toMatchObject({ code: 'VALIDATION_ERROR' });
  });
});

describe('files in the browser', () => {
  it('reads a file into an image card with a data address', async () => {
    const boot = await studioApi.bootstrap();
    const projectId = boot.activeProject.project.id;
    const card = await studioApi.createCanvasImageCardFromFile(projectId, fileOf(pngHeader(40, 30), ' 截图.png'), 1000, 2000);
    expect(card).toMatchObject({ title: '截图', naturalWidth: 40, naturalHeight: 30, aspectRatio: '4:3', posX: 1000, posY: 2000 });
    expect(card.localFilePath.startsWith('data:image/png;base64,')).toBe(true);
    const path = await studioApi.importClipboardBlob(fileOf(pngHeader(16, 16), 'x.png'));
    expect(path.startsWith('data:image/png;base64,')).toBe(true);
  });

  it.each([
    ['too few bytes', new Uint8Array(10), '图片文件为空或已损坏'],
    ['not an image', new TextEncoder().encode('plain text, certainly no image'), '不支持的图片格式（仅支持 PNG / JPG / WebP）'],
    ['a GIF', new TextEncoder().encode('GIF89a and some more bytes'), '不支持的图片编码格式（仅支持 PNG / JPG / WebP）'],
    ['a tiny image', pngHeader(8, 40), '图片分辨率过小（需至少 16x16 像素）'],
  ])('refuses %s as the back end would', async (_what, bytes, message) => {
    await expect(failure(studioApi.importClipboardBlob(fileOf(bytes, 'a.png')))).resolves.toEqual({
      code: 'VALIDATION_ERROR',
      message,
    });
  });

  it('a file that cannot be read is "读取图片失败"', async () => {
    const broken = fileOf(pngHeader(40, 30), 'a.png');
    Object.defineProperty(broken, 'arrayBuffer', { value: () => Promise.reject(new Error('gone')) });
    await expect(failure(studioApi.importClipboardBlob(broken))).resolves.toEqual({ code: 'READ_FAILED', message: '读取图片失败' });
  });

  it.each([
    ['no paths', [], '未检测到可导入的 PNG / JPG / WebP 图片文件'],
    ['a path the system never dropped', ['/home/u/a.png'], '安全校验未通过：仅允许导入由系统直接拖入的图片文件'],
    ['a path that is no image', ['/home/u/a.txt'], '仅支持 PNG / JPG / WebP 格式的图片文件'],
  ])('refuses dropped paths: %s', async (_what, paths, message) => {
    const projectId = (await studioApi.bootstrap()).activeProject.project.id;
    await expect(failure(studioApi.createCanvasImageCardsFromPaths(projectId, paths, 0, 0))).resolves.toEqual({
      code: 'VALIDATION_ERROR',
      message,
    });
  });
});

describe('projects', () => {
  it('deleting the last project leaves a fresh default project that gets its first card at start', async () => {
    const boot = await studioApi.bootstrap();
    const left = await studioApi.deleteProject(boot.activeProject.project.id);
    expect(left.map((p) => [p.name, p.generatorCount])).toEqual([['默认爆款封面画布', 0]]);
    const next = await studioApi.bootstrap();
    expect(next.activeProject.project.id).toBe(left[0].id);
    expect(next.activeProject.generatorCards.map((c) => [c.posX, c.posY])).toEqual([[80, 80]]);
  });

  it('a new project comes first, empty and named', async () => {
    const bundle = await studioApi.createProject('   ');
    expect(bundle.project.name).toBe('未命名封面画布');
    expect(bundle.viewport).toEqual({ x: 60, y: 60, zoom: 0.9 });
    expect(bundle.generatorCards).toEqual([]);
    expect((await studioApi.listProjects())[0].id).toBe(bundle.project.id);
    expect((await studioApi.bootstrap()).activeProject.generatorCards).toEqual([]);
  });
});
