// The in-memory back end that answers the command facade in an ordinary browser, so the page can
// be used and designed without the desktop shell. It imitates each command on its own data (with
// the back end's texts where it refuses something); nothing survives a reload, no service is
// called, and a dispatch is simulated.
import { DEFAULT_TEMPLATE_GROUP_ID, DEFAULT_TEMPLATE_GROUP_NAME, defaultAppSettings } from './defaults';
import { BUILTIN_LOGO_CATALOG, BUILTIN_MODEL_CATALOG, DEFAULT_MODEL_ID, resultCardHeight } from './catalogs';
import {
  inspectImageBytes,
  nearestAspectRatio,
  pickImageFileInBrowser,
  pickImageFilesInBrowser,
  readAsArrayBuffer,
  readFileAsDataUrl,
  type InspectedImage,
} from './imageFiles';
import { fileNameWithoutExtension } from './text';
import type {
  AppSettings,
  BatchDispatchResult,
  BootstrapPayload,
  BuiltinTemplateRaw,
  CanvasImageCard,
  CanvasViewport,
  CreditBalance,
  GenerationBatch,
  GeneratorCard,
  GeneratorCardParams,
  HistoryCover,
  HistoryCoverAddedPayload,
  ImportedAdHocImage,
  KieKeyStatus,
  NetworkProbeResult,
  NodePositionPatch,
  Persona,
  ProductLogo,
  ProjectBundle,
  ProjectSummary,
  ProxyMode,
  ResultCard,
  TemplateGroup,
  TemplateItem,
  TemplateLibrary,
  WorkflowDefinition,
} from './types';

export const PREVIEW_DEFAULT_PROJECT_NAME = '默认爆款封面画布';
export const PREVIEW_CREDITS = 1280;
export const PREVIEW_DISPATCH_DELAY_MS = 450;
export const PREVIEW_CONNECTIVITY_DETAIL = '浏览器预览模式：模拟 Kie.ai 连通正常（68 ms）';
export const PREVIEW_EXPORT_FOLDER = '浏览器下载文件夹';

const CARD_UPDATED = 'generation://card-updated';
const HISTORY_COVER_ADDED = 'generation://history-cover-added';

const DEFAULT_VIEWPORT: CanvasViewport = { x: 60, y: 60, zoom: 0.9 };
const GENERATOR_WIDTH = 412;
const GENERATOR_HEIGHT = 760;
const CARD_WIDTH = 280;
const IMAGE_CARD_HEIGHT = 360;
const RESULT_GAP = 48;
/** Space between a generator card and the column of its results, as the back end leaves it (the batch labels sit there). */
const RESULT_COLUMN_GAP = 64;
const MAX_PERSONAS = 10;
const SUPPORTED_RATIOS = ['3:4', '4:3', '16:9', '9:16'];
const KEYWORD_SEPARATORS = /[\n,，;；]+/;

/** The value of every parameter a card does not set. */
export function defaultCardParams(): GeneratorCardParams {
  return {
    refImageSource: '',
    refTemplateTitle: null,
    personaImagePath: null,
    faceMode: 'keep_pose_swap_face',
    titleMode: 'ai_headline',
    mainTitle: '',
    subTitle: '',
    extraPrompt: '',
    customLogoPaths: [],
    excludedAutoLogoIds: [],
    selectedLogoIds: [],
    titleStyle: 'follow_template',
    subjectPopFx: 'keep_original',
    replaceBgEnabled: false,
    replaceBgMode: 'image',
    bgImagePath: null,
    bgPromptText: '',
    modelId: DEFAULT_MODEL_ID,
    qualityTier: '2K',
    aspectRatios: ['3:4'],
  };
}

const FIRST_CARD_PARAMS: Partial<GeneratorCardParams> = {
  refImageSource: '/builtin/templates/tpl_cutout_001.webp',
  refTemplateTitle: '手绘数据故事四宫格',
  mainTitle: '如何用数据讲好你的故事',
  subTitle: '分享20个常用数据动态图',
  subjectPopFx: 'keep_original',
  aspectRatios: ['3:4'],
};

// The workflows the preview knows before the catalog has been read.
const FALLBACK_WORKFLOWS: Record<string, boolean> = {
  viral_cover_recreate_v1: true,
  cover_retitle_rebg_v1: false,
};

class PreviewError extends Error {
  readonly code: string;
  constructor(code: string, message: string) {
    super(message);
    this.name = 'PreviewError';
    this.code = code;
  }
}

const validation = (message: string) => new PreviewError('VALIDATION_ERROR', message);
const notFound = (message: string) => new PreviewError('NOT_FOUND', message);

function clone<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}

function maskKey(key: string): string {
  return key.length > 8 ? `${key.slice(0, 4)}••••${key.slice(-4)}` : '••••••••';
}

function cutChars(text: string, max: number): string {
  return Array.from(text).slice(0, max).join('');
}

/** The product-logo keyword rule of the store: split, trimmed, no repeats, the name when none is left. */
function normalizeLogoKeywords(name: string, keywords: readonly string[]): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const entry of keywords) {
    for (const piece of entry.split(KEYWORD_SEPARATORS)) {
      const trimmed = piece.trim();
      if (!trimmed || seen.has(trimmed.toLowerCase())) continue;
      seen.add(trimmed.toLowerCase());
      out.push(trimmed);
    }
  }
  return out.length > 0 ? out : [name];
}

function isSupportedImagePath(path: string): boolean {
  const name = path.split(/[/\\]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return false;
  return ['png', 'jpg', 'jpeg', 'webp'].includes(name.slice(dot + 1).toLowerCase());
}

interface PreviewProject {
  summary: Omit<ProjectSummary, 'generatorCount' | 'resultCount'>;
  seeded: boolean;
  viewport: CanvasViewport;
  generatorCards: GeneratorCard[];
  batches: GenerationBatch[];
  resultCards: ResultCard[];
  imageCards: CanvasImageCard[];
}

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

type Handler = (payload: unknown) => void;

export class PreviewBackend {
  private seq = 0;
  private readonly projects: PreviewProject[] = [];
  private settings: AppSettings = defaultAppSettings();
  private keyStatus: KieKeyStatus = { configured: false, maskedKey: null };
  private personas: Persona[] = [];
  private readonly groups: TemplateGroup[];
  private templates: TemplateItem[] = [];
  private logos: ProductLogo[];
  private history: HistoryCover[] = [];
  private readonly listeners = new Map<string, Set<Handler>>();
  private templatesSeeded = false;
  private workflowPersona: Record<string, boolean> = { ...FALLBACK_WORKFLOWS };

  constructor() {
    const created = nowSeconds();
    this.groups = [
      { id: DEFAULT_TEMPLATE_GROUP_ID, name: DEFAULT_TEMPLATE_GROUP_NAME, sortOrder: 0, isDefault: true, templateCount: 0, createdAt: created },
    ];
    this.logos = BUILTIN_LOGO_CATALOG.map((raw) => ({
      id: raw.id,
      name: raw.name,
      keywords: [...raw.keywords],
      localAssetPath: raw.local_asset_path,
      isBuiltin: true,
      createdAt: created,
      updatedAt: created,
    }));
    const project = this.newProject(PREVIEW_DEFAULT_PROJECT_NAME, true);
    this.insertGeneratorCard(project, 'viral_cover_recreate_v1', 80, 80, { ...FIRST_CARD_PARAMS }, null);
  }

  // ---- bookkeeping -------------------------------------------------------------------------

  private id(prefix: string): string {
    this.seq += 1;
    return `${prefix}${Date.now().toString(36)}${this.seq.toString(36).padStart(4, '0')}`;
  }

  private newProject(name: string, seeded: boolean): PreviewProject {
    const t = nowSeconds();
    const project: PreviewProject = {
      summary: { id: this.id('proj_'), name, createdAt: t, updatedAt: t },
      seeded,
      viewport: { ...DEFAULT_VIEWPORT },
      generatorCards: [],
      batches: [],
      resultCards: [],
      imageCards: [],
    };
    this.projects.push(project);
    return project;
  }

  private project(projectId: string, missing = '画布工程不存在'): PreviewProject {
    const found = this.projects.find((p) => p.summary.id === projectId);
    if (!found) throw notFound(missing);
    return found;
  }

  private touch(project: PreviewProject): void {
    project.summary.updatedAt = Math.max(nowSeconds(), project.summary.updatedAt);
    // Several changes within one second still put the touched project first.
    this.projects.splice(this.projects.indexOf(project), 1);
    this.projects.push(project);
  }

  private summaryOf(project: PreviewProject): ProjectSummary {
    return {
      id: project.summary.id,
      name: project.summary.name,
      generatorCount: project.generatorCards.length,
      resultCount: project.resultCards.length,
      createdAt: project.summary.createdAt,
      updatedAt: project.summary.updatedAt,
    };
  }

  private sortedProjects(): PreviewProject[] {
    // Most recently updated first; among equal times the one changed last.
    return this.projects
      .map((p, order) => ({ p, order }))
      .sort(
        (a, b) =>
          b.p.summary.updatedAt - a.p.summary.updatedAt || b.order - a.order,
      )
      .map((x) => x.p);
  }

  private bundleOf(project: PreviewProject): ProjectBundle {
    return clone({
      project: this.summaryOf(project),
      viewport: project.viewport,
      generatorCards: project.generatorCards,
      batches: [...project.batches].sort((a, b) => a.batchIndex - b.batchIndex),
      resultCards: project.resultCards,
      imageCards: project.imageCards,
    });
  }

  private findGenerator(cardId: string): [PreviewProject, GeneratorCard] | null {
    for (const project of this.projects) {
      const card = project.generatorCards.find((c) => c.id === cardId);
      if (card) return [project, card];
    }
    return null;
  }

  private findResult(resultCardId: string): [PreviewProject, ResultCard] | null {
    for (const project of this.projects) {
      const card = project.resultCards.find((c) => c.id === resultCardId);
      if (card) return [project, card];
    }
    return null;
  }

  private findImageCard(imageCardId: string): [PreviewProject, CanvasImageCard] | null {
    for (const project of this.projects) {
      const card = project.imageCards.find((c) => c.id === imageCardId);
      if (card) return [project, card];
    }
    return null;
  }

  private boxes(project: PreviewProject): Box[] {
    return [
      ...project.generatorCards.map((c) => ({ x: c.posX, y: c.posY, w: GENERATOR_WIDTH, h: GENERATOR_HEIGHT })),
      ...project.resultCards.map((c) => ({ x: c.posX, y: c.posY, w: CARD_WIDTH, h: resultCardHeight(c.aspectRatio) })),
      ...project.imageCards.map((c) => ({ x: c.posX, y: c.posY, w: CARD_WIDTH, h: IMAGE_CARD_HEIGHT })),
    ];
  }

  /** The store's placement: a requested spot moved down until clear, else below everything. */
  private place(project: PreviewProject, w: number, h: number, x: number | null, y: number | null): [number, number] {
    const boxes = this.boxes(project);
    if (x !== null && y !== null) {
      let top = y;
      for (let round = 0; round < boxes.length + 1; round += 1) {
        const hit = boxes.find((b) => x < b.x + b.w && x + w > b.x && top < b.y + b.h && top + h > b.y);
        if (!hit) break;
        top = hit.y + hit.h + 24;
      }
      return [x, top];
    }
    if (boxes.length === 0) return [80, 80];
    return [80, Math.max(...boxes.map((b) => b.y + b.h)) + 64];
  }

  private insertGeneratorCard(
    project: PreviewProject,
    workflowId: string,
    x: number | null,
    y: number | null,
    params: Partial<GeneratorCardParams>,
    sourceId: string | null,
  ): GeneratorCard {
    const full: GeneratorCardParams = { ...defaultCardParams(), ...clone(params) };
    if (full.personaImagePath === null) {
      full.personaImagePath = this.personas.find((p) => p.isDefault)?.localFilePath ?? null;
    }
    if (full.aspectRatios.length === 0) {
      full.aspectRatios = this.settings.preferredRatios.length > 0 ? [...this.settings.preferredRatios] : ['3:4'];
    }
    const [posX, posY] = this.place(project, GENERATOR_WIDTH, GENERATOR_HEIGHT, x, y);
    const t = nowSeconds();
    const card: GeneratorCard = {
      id: this.id('gen_'),
      projectId: project.summary.id,
      workflowId,
      sourceResultCardId: sourceId,
      posX,
      posY,
      params: full,
      createdAt: t,
      updatedAt: t,
    };
    project.generatorCards.push(card);
    project.seeded = true;
    this.touch(project);
    return card;
  }

  private templateLibrary(): TemplateLibrary {
    const groups = this.groups
      .map((g, order) => ({ g, order }))
      .sort(
        (a, b) =>
          Number(b.g.isDefault) - Number(a.g.isDefault) ||
          a.g.sortOrder - b.g.sortOrder ||
          a.g.createdAt - b.g.createdAt ||
          a.order - b.order,
      )
      .map(({ g }) => ({ ...g, templateCount: this.templates.filter((t) => t.groupId === g.id).length }));
    const templates = this.templates
      .map((t, order) => ({ t, order }))
      .sort((a, b) => b.t.createdAt - a.t.createdAt || (a.t.isBuiltin && b.t.isBuiltin ? a.order - b.order : b.order - a.order))
      .map(({ t }) => t);
    return clone({ groups, templates });
  }

  private sortedLogos(): ProductLogo[] {
    const part = (builtin: boolean) =>
      this.logos
        .filter((l) => l.isBuiltin === builtin)
        .sort((a, b) => b.createdAt - a.createdAt || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    return clone([...part(false), ...part(true)]);
  }

  private sortedPersonas(): Persona[] {
    return clone(
      this.personas
        .map((p, order) => ({ p, order }))
        .sort((a, b) => Number(b.p.isDefault) - Number(a.p.isDefault) || b.p.createdAt - a.p.createdAt || b.order - a.order)
        .map(({ p }) => p),
    );
  }

  private emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) {
      try {
        handler(clone(payload));
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
  }

  private async readImage(file: Blob): Promise<{ info: InspectedImage; url: string }> {
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await readAsArrayBuffer(file));
    } catch {
      throw new PreviewError('READ_FAILED', '读取图片失败');
    }
    const info = inspectImageBytes(bytes);
    if (typeof info === 'string') throw validation(info);
    return { info, url: await readFileAsDataUrl(file) };
  }

  private refuseDroppedPaths(paths: readonly string[], emptyMessage: string): never {
    if (paths.length === 0) throw validation(emptyMessage);
    return this.refuseDroppedPath(paths[0]);
  }

  /** No file was ever dropped by the system in a browser: every dropped path is refused. */
  private refuseDroppedPath(path: string): never {
    if (!isSupportedImagePath(path.trim())) throw validation('仅支持 PNG / JPG / WebP 格式的图片文件');
    throw validation('安全校验未通过：仅允许导入由系统直接拖入的图片文件');
  }

  private requireKey(): void {
    if (!this.keyStatus.configured) {
      throw new PreviewError('API_KEY_MISSING', '尚未配置 Kie.ai API Key，请先点击顶部「配置算力 Key」填入');
    }
  }

  // ---- catalogs and events -----------------------------------------------------------------

  /** Takes the builtin templates once (and the workflows' persona rule); later calls change nothing. */
  seedBuiltinTemplates(raw: readonly BuiltinTemplateRaw[], workflows?: readonly WorkflowDefinition[]): void {
    if (workflows && workflows.length > 0) {
      this.workflowPersona = Object.fromEntries(workflows.map((w) => [w.workflow_id, w.requires_persona]));
    }
    if (this.templatesSeeded) return;
    this.templatesSeeded = true;
    const t = nowSeconds();
    const builtins = raw.map(
      (r): TemplateItem => ({
        id: r.template_id,
        groupId: DEFAULT_TEMPLATE_GROUP_ID,
        title: r.title,
        localAssetPath: r.local_asset_path,
        nativeAspectRatio: r.native_aspect_ratio,
        recommendedWorkflowId: r.recommended_workflow_id,
        exampleMainTitle: r.example_main_title ?? '',
        exampleSubTitle: r.example_sub_title ?? '',
        defaultPopFx: r.default_pop_fx ?? 'keep_original',
        isBuiltin: true,
        createdAt: t,
        updatedAt: t,
      }),
    );
    this.templates = [...this.templates, ...builtins];
  }

  listen(event: string, handler: Handler): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    // A handler registered twice is two subscriptions, as in the shell.
    const entry: Handler = (payload) => handler(payload);
    set.add(entry);
    return () => {
      this.listeners.get(event)?.delete(entry);
    };
  }

  // ---- projects and canvas -----------------------------------------------------------------

  bootstrap(): BootstrapPayload {
    const active = this.sortedProjects()[0];
    if (!active.seeded && active.generatorCards.length === 0) {
      this.insertGeneratorCard(active, 'viral_cover_recreate_v1', 80, 80, { ...FIRST_CARD_PARAMS }, null);
    }
    return {
      apiKey: clone(this.keyStatus),
      settings: clone(this.settings),
      projects: this.listProjects(),
      activeProject: this.bundleOf(active),
      personas: this.sortedPersonas(),
      templateLibrary: this.templateLibrary(),
      productLogos: this.sortedLogos(),
    };
  }

  listProjects(): ProjectSummary[] {
    return this.sortedProjects().map((p) => this.summaryOf(p));
  }

  createProject(name: string): ProjectBundle {
    return this.bundleOf(this.newProject(name.trim() || '未命名封面画布', true));
  }

  renameProject(projectId: string, name: string): ProjectSummary {
    const trimmed = name.trim();
    if (!trimmed) throw validation('工程名称不能为空');
    const project = this.project(projectId, '未找到该画布工程');
    project.summary.name = trimmed;
    this.touch(project);
    return this.summaryOf(project);
  }

  deleteProject(projectId: string): ProjectSummary[] {
    const index = this.projects.findIndex((p) => p.summary.id === projectId);
    if (index >= 0) this.projects.splice(index, 1);
    if (this.projects.length === 0) this.newProject(PREVIEW_DEFAULT_PROJECT_NAME, false);
    return this.listProjects();
  }

  loadProject(projectId: string): ProjectBundle {
    return this.bundleOf(this.project(projectId));
  }

  autoArrangeProject(projectId: string): ProjectBundle {
    const project = this.project(projectId);
    let y = 80;
    const placed = new Set<string>();
    for (const card of project.generatorCards) {
      card.posX = 80;
      card.posY = y;
      let resultY = y;
      for (const result of project.resultCards.filter((r) => r.generatorCardId === card.id)) {
        result.posX = 80 + GENERATOR_WIDTH + RESULT_COLUMN_GAP;
        result.posY = resultY;
        resultY += resultCardHeight(result.aspectRatio) + RESULT_GAP;
        placed.add(result.id);
      }
      y = Math.max(y + GENERATOR_HEIGHT, resultY) + 64;
    }
    let orphanY = 80;
    for (const result of project.resultCards.filter((r) => !placed.has(r.id))) {
      result.posX = 80 + 2 * (GENERATOR_WIDTH + RESULT_COLUMN_GAP);
      result.posY = orphanY;
      orphanY += resultCardHeight(result.aspectRatio) + RESULT_GAP;
    }
    project.imageCards.forEach((card, i) => {
      card.posX = 80 + i * 312;
      card.posY = Math.max(y, orphanY);
    });
    this.touch(project);
    return this.bundleOf(project);
  }

  saveCanvasLayout(projectId: string, viewport: CanvasViewport | null, positions: readonly NodePositionPatch[]): null {
    const project = this.projects.find((p) => p.summary.id === projectId);
    if (!project) return null;
    if (viewport) project.viewport = { x: viewport.x, y: viewport.y, zoom: viewport.zoom };
    for (const patch of positions) {
      const list: Array<{ id: string; posX: number; posY: number }> =
        patch.nodeKind === 'generator'
          ? project.generatorCards
          : patch.nodeKind === 'result'
            ? project.resultCards
            : patch.nodeKind === 'image'
              ? project.imageCards
              : [];
      const card = list.find((c) => c.id === patch.id);
      if (card) {
        card.posX = patch.posX;
        card.posY = patch.posY;
      }
    }
    this.touch(project);
    return null;
  }

  // ---- cards -------------------------------------------------------------------------------

  createGeneratorCard(
    projectId: string,
    workflowId: string,
    posX: number | null,
    posY: number | null,
    initialParams: Partial<GeneratorCardParams>,
  ): GeneratorCard {
    const project = this.project(projectId);
    return clone(this.insertGeneratorCard(project, workflowId, posX, posY, initialParams, null));
  }

  updateGeneratorCard(cardId: string, workflowId: string, params: GeneratorCardParams, mark: boolean): GeneratorCard {
    const found = this.findGenerator(cardId);
    if (!found) throw notFound('未找到该生成器卡');
    const [project, card] = found;
    card.workflowId = workflowId;
    card.params = { ...defaultCardParams(), ...clone(params) };
    card.updatedAt = nowSeconds();
    if (mark && card.params.aspectRatios.length > 0) {
      this.settings = { ...this.settings, preferredRatios: [...card.params.aspectRatios], hasCustomizedRatios: true };
    }
    this.touch(project);
    return clone(card);
  }

  deleteGeneratorCard(cardId: string): null {
    const found = this.findGenerator(cardId);
    if (!found) return null;
    const [project] = found;
    project.generatorCards = project.generatorCards.filter((c) => c.id !== cardId);
    project.batches = project.batches.filter((b) => b.generatorCardId !== cardId);
    project.resultCards = project.resultCards.filter((r) => r.generatorCardId !== cardId);
    this.touch(project);
    return null;
  }

  deleteResultCard(resultCardId: string): null {
    const found = this.findResult(resultCardId);
    if (!found) return null;
    const [project] = found;
    project.resultCards = project.resultCards.filter((r) => r.id !== resultCardId);
    this.touch(project);
    return null;
  }

  promoteResultCard(resultCardId: string): GeneratorCard {
    const found = this.findResult(resultCardId);
    if (!found) throw notFound('结果卡不存在');
    const [project, result] = found;
    if (!result.localFilePath) throw validation('仅已生成成功且本地原图存在的结果卡可衍生新生成卡');
    const batch = project.batches.find((b) => b.id === result.batchId);
    const siblings = project.resultCards.filter((r) => r.batchId === result.batchId);
    const x = Math.max(...siblings.map((r) => r.posX)) + 364;
    const params: GeneratorCardParams = {
      ...(batch ? clone(batch.paramsSnapshot) : defaultCardParams()),
      refImageSource: result.localFilePath,
      refTemplateTitle: '上一轮结果图衍生',
      aspectRatios: [result.aspectRatio],
      subjectPopFx: 'keep_original',
    };
    return clone(this.insertGeneratorCard(project, 'cover_retitle_rebg_v1', x, result.posY, params, result.id));
  }

  async createCanvasImageCardFromFile(
    projectId: string,
    title: string,
    posX: number | null,
    posY: number | null,
    file: Blob,
  ): Promise<CanvasImageCard> {
    const project = this.project(projectId);
    const { info, url } = await this.readImage(file);
    const [x, y] = this.place(project, CARD_WIDTH, IMAGE_CARD_HEIGHT, posX, posY);
    const t = nowSeconds();
    const card: CanvasImageCard = {
      id: this.id('imgcard_'),
      projectId,
      title: title.trim() || '本地参考图',
      aspectRatio: nearestAspectRatio(info.width, info.height),
      naturalWidth: info.width,
      naturalHeight: info.height,
      localFilePath: url,
      posX: x,
      posY: y,
      createdAt: t,
      updatedAt: t,
    };
    project.imageCards.push(card);
    project.seeded = true;
    this.touch(project);
    return clone(card);
  }

  createCanvasImageCardsFromPaths(projectId: string, paths: readonly string[]): CanvasImageCard[] {
    this.project(projectId);
    return this.refuseDroppedPaths(paths, '未检测到可导入的 PNG / JPG / WebP 图片文件');
  }

  importDroppedAdHocImageFromPath(path: string): ImportedAdHocImage {
    return this.refuseDroppedPath(path);
  }

  deleteCanvasImageCard(imageCardId: string): null {
    const found = this.findImageCard(imageCardId);
    if (!found) return null;
    const [project] = found;
    project.imageCards = project.imageCards.filter((c) => c.id !== imageCardId);
    this.touch(project);
    return null;
  }

  promoteImageCard(imageCardId: string): GeneratorCard {
    const found = this.findImageCard(imageCardId);
    if (!found) throw notFound('画布图片卡不存在');
    const [project, image] = found;
    const customized = this.settings.hasCustomizedRatios && this.settings.preferredRatios.length > 0;
    const params: GeneratorCardParams = {
      ...defaultCardParams(),
      refImageSource: image.localFilePath,
      refTemplateTitle: image.title,
      subjectPopFx: 'keep_original',
      aspectRatios: customized ? [...this.settings.preferredRatios] : [image.aspectRatio],
    };
    return clone(
      this.insertGeneratorCard(project, 'viral_cover_recreate_v1', image.posX + 364, image.posY, params, image.id),
    );
  }

  private validateDispatch(workflowId: string, params: GeneratorCardParams): boolean {
    if (!(workflowId in this.workflowPersona)) throw validation(`未知的工作流 ID：${workflowId}`);
    if (!params.refImageSource.trim()) throw validation('请先选择一张精选封面模板或上传参考图');
    // The preview starts without any persona photo and does not insist on one, so that a
    // dispatch of the first card runs at once in a browser.
    const requiresPersona = this.workflowPersona[workflowId];
    if (params.titleMode !== 'clean_base' && !params.mainTitle.trim()) {
      throw validation('请填写主标题文字，或切换为「仅擦除旧字输出无字底图」模式');
    }
    if (params.aspectRatios.length === 0) throw validation('请至少勾选 1 个目标封面比例');
    const bad = params.aspectRatios.find((r) => !SUPPORTED_RATIOS.includes(r));
    if (bad !== undefined) throw validation(`不支持的画幅比例：${bad}`);
    const modelId = params.modelId.trim() || DEFAULT_MODEL_ID;
    const model = BUILTIN_MODEL_CATALOG.find((m) => m.model_id === modelId);
    if (!model) throw validation(`不支持或未注册的生图模型：${modelId}`);
    if (!model.resolutions.some((r) => r.resolution === params.qualityTier)) {
      throw validation(`模型 ${modelId} 不支持清晰度档位 ${params.qualityTier}，请切换该模型支持的清晰度档位`);
    }
    return requiresPersona;
  }

  dispatchBatch(generatorCardId: string, workflowId: string, params: GeneratorCardParams): BatchDispatchResult {
    this.requireKey();
    const found = this.findGenerator(generatorCardId);
    if (!found) throw notFound('未找到该生成器卡');
    const [project, generator] = found;
    const full: GeneratorCardParams = { ...defaultCardParams(), ...clone(params) };
    const requiresPersona = this.validateDispatch(workflowId, full);

    generator.workflowId = workflowId;
    generator.params = clone(full);
    generator.updatedAt = nowSeconds();
    this.settings = { ...this.settings, preferredRatios: [...full.aspectRatios], hasCustomizedRatios: true };

    const t = nowSeconds();
    const batchIndex =
      project.batches.filter((b) => b.generatorCardId === generatorCardId).reduce((m, b) => Math.max(m, b.batchIndex), 0) + 1;
    const batch: GenerationBatch = {
      id: this.id('batch_'),
      projectId: project.summary.id,
      generatorCardId,
      workflowId,
      requiresPersona,
      batchIndex,
      qualityTier: full.qualityTier,
      boundModel: full.modelId.trim() || DEFAULT_MODEL_ID,
      resolution: full.qualityTier,
      promptSnapshot: `Browser preview: a short-video cover titled "${full.mainTitle.trim()}".`,
      paramsSnapshot: clone(full),
      createdAt: t,
    };
    project.batches.push(batch);

    // Right of the generator card, below the results it already has.
    const x = generator.posX + GENERATOR_WIDTH + RESULT_COLUMN_GAP;
    let y = project.resultCards
      .filter((r) => r.generatorCardId === generatorCardId)
      .reduce((bottom, r) => Math.max(bottom, r.posY + resultCardHeight(r.aspectRatio) + RESULT_GAP), generator.posY);
    const cards = full.aspectRatios.map((aspectRatio): ResultCard => {
      const card: ResultCard = {
        id: this.id('res_'),
        jobId: this.id('job_'),
        projectId: project.summary.id,
        batchId: batch.id,
        batchIndex,
        generatorCardId,
        aspectRatio,
        titleSnapshot: full.mainTitle.trim(),
        posX: x,
        posY: y,
        attemptSeq: 1,
        revision: 1,
        status: 'generating',
        taskId: this.id('task_preview_'),
        historyCoverId: null,
        localFilePath: null,
        exportWarning: null,
        errorCode: null,
        errorMessage: null,
        createdAt: t,
        updatedAt: t,
      };
      y += resultCardHeight(aspectRatio) + RESULT_GAP;
      return card;
    });
    project.resultCards.push(...cards);
    this.touch(project);

    const projectName = project.summary.name;
    setTimeout(() => {
      for (const dispatched of cards) this.finishJob(dispatched, batch, projectName, full.refImageSource);
    }, PREVIEW_DISPATCH_DELAY_MS);
    return clone({ batch, resultCards: cards });
  }

  private finishJob(dispatched: ResultCard, batch: GenerationBatch, projectName: string, picture: string): void {
    const t = nowSeconds();
    const cover: HistoryCover = {
      id: this.id('hist_'),
      projectIdSnapshot: dispatched.projectId,
      projectNameSnapshot: projectName,
      workflowId: batch.workflowId,
      aspectRatio: dispatched.aspectRatio,
      qualityTier: batch.qualityTier,
      titleSnapshot: dispatched.titleSnapshot,
      localFilePath: picture,
      exportWarning: null,
      createdAt: t,
    };
    this.history.push(cover);
    const live = this.findResult(dispatched.id)?.[1] ?? null;
    if (live) {
      Object.assign(live, {
        status: 'succeeded',
        revision: live.revision + 1,
        historyCoverId: cover.id,
        localFilePath: picture,
        updatedAt: t,
      });
      this.emit(CARD_UPDATED, live);
    }
    const added: HistoryCoverAddedPayload = { cover, exportWarning: null, resultCardPresent: live !== null };
    this.emit(HISTORY_COVER_ADDED, added);
  }

  retryResultCard(resultCardId: string): ResultCard {
    void resultCardId;
    throw new PreviewError('UNSUPPORTED', '桌面端模式支持真实重试');
  }

  async pickAndImportImageFile(): Promise<string | null> {
    const file = await pickImageFileInBrowser();
    if (!file) return null;
    return (await this.readImage(file)).url;
  }

  async importClipboardBlob(blob: Blob): Promise<string> {
    return (await this.readImage(blob)).url;
  }

  // ---- library -----------------------------------------------------------------------------

  async pickAndAddPersona(makeDefault: boolean): Promise<Persona | null> {
    const file = await pickImageFileInBrowser();
    if (!file) return null;
    const { url } = await this.readImage(file);
    if (this.personas.length >= MAX_PERSONAS) {
      throw validation(`常用出镜人像库最多保存 ${MAX_PERSONAS} 张照片，请先删除不常用的照片`);
    }
    const isDefault = makeDefault || this.personas.length === 0;
    if (isDefault) this.personas = this.personas.map((p) => ({ ...p, isDefault: false }));
    const persona: Persona = {
      id: this.id('persona_'),
      label: fileNameWithoutExtension(file.name).trim() || '本人人像',
      localFilePath: url,
      isDefault,
      createdAt: nowSeconds(),
    };
    this.personas.push(persona);
    return clone(persona);
  }

  setDefaultPersona(personaId: string): Persona[] {
    if (!this.personas.some((p) => p.id === personaId)) throw notFound('未找到该出镜人像');
    this.personas = this.personas.map((p) => ({ ...p, isDefault: p.id === personaId }));
    return this.sortedPersonas();
  }

  deletePersona(personaId: string): Persona[] {
    const gone = this.personas.find((p) => p.id === personaId);
    if (gone) {
      this.personas = this.personas.filter((p) => p.id !== personaId);
      if (gone.isDefault && this.personas.length > 0) {
        const newest = this.personas.reduce((a, b) => (b.createdAt >= a.createdAt ? b : a));
        newest.isDefault = true;
      }
    }
    return this.sortedPersonas();
  }

  createTemplateGroup(name: string): TemplateLibrary {
    const trimmed = name.trim();
    if (!trimmed) throw validation('请输入分组名称');
    if (this.groups.some((g) => g.name.toLowerCase() === trimmed.toLowerCase())) {
      throw validation(`已存在同名分组「${trimmed}」`);
    }
    this.groups.push({
      id: this.id('grp_'),
      name: trimmed,
      sortOrder: Math.max(0, ...this.groups.map((g) => g.sortOrder)) + 1,
      isDefault: false,
      templateCount: 0,
      createdAt: nowSeconds(),
    });
    return this.templateLibrary();
  }

  renameTemplateGroup(groupId: string, name: string): TemplateLibrary {
    const trimmed = name.trim();
    if (!trimmed) throw validation('分组名称不能为空');
    if (this.groups.some((g) => g.id !== groupId && g.name.toLowerCase() === trimmed.toLowerCase())) {
      throw validation(`已存在同名分组「${trimmed}」`);
    }
    const group = this.groups.find((g) => g.id === groupId);
    if (!group) throw notFound('未找到目标模板分组');
    group.name = trimmed;
    return this.templateLibrary();
  }

  deleteTemplateGroup(groupId: string, deleteTemplates: boolean): TemplateLibrary {
    if (groupId === DEFAULT_TEMPLATE_GROUP_ID) {
      throw validation('默认分组不可删除（您可以直接重命名、移动或删除该组内的任意模板）');
    }
    const index = this.groups.findIndex((g) => g.id === groupId);
    if (index < 0) throw notFound('未找到待删除的模板分组');
    if (this.groups[index].isDefault) throw validation('默认分组不可删除');
    if (deleteTemplates) {
      this.templates = this.templates.filter((t) => t.groupId !== groupId);
    } else {
      for (const t of this.templates) if (t.groupId === groupId) t.groupId = DEFAULT_TEMPLATE_GROUP_ID;
    }
    this.groups.splice(index, 1);
    return this.templateLibrary();
  }

  private async addTemplate(groupId: string, title: string, file: Blob): Promise<void> {
    const { info, url } = await this.readImage(file);
    const t = nowSeconds();
    this.templates.push({
      id: this.id('tpl_custom_'),
      groupId: this.groups.some((g) => g.id === groupId) ? groupId : DEFAULT_TEMPLATE_GROUP_ID,
      title: cutChars(title.trim(), 40) || '自定义封面模板',
      localAssetPath: url,
      nativeAspectRatio: nearestAspectRatio(info.width, info.height),
      recommendedWorkflowId: 'viral_cover_recreate_v1',
      exampleMainTitle: '',
      exampleSubTitle: '',
      defaultPopFx: 'keep_original',
      isBuiltin: false,
      createdAt: t,
      updatedAt: t,
    });
  }

  async pickAndImportTemplates(groupId: string): Promise<TemplateLibrary | null> {
    const files = await pickImageFilesInBrowser(true);
    if (files.length === 0) return null;
    for (const file of files) {
      await this.addTemplate(groupId, fileNameWithoutExtension(file.name) || '自定义封面模板', file);
    }
    return this.templateLibrary();
  }

  async importCustomTemplateFile(groupId: string, title: string, file: Blob): Promise<TemplateLibrary> {
    await this.addTemplate(groupId, title, file);
    return this.templateLibrary();
  }

  importDroppedTemplatesFromPaths(groupId: string, paths: readonly string[]): TemplateLibrary {
    void groupId;
    return this.refuseDroppedPaths(paths, '未检测到可保存的 PNG / JPG / WebP 封面模板图片');
  }

  renameTemplateItem(templateId: string, title: string): TemplateLibrary {
    const trimmed = title.trim();
    if (!trimmed) throw validation('模板名称不能为空');
    const item = this.templates.find((t) => t.id === templateId);
    if (!item) throw notFound('未找到目标模板');
    item.title = cutChars(trimmed, 40);
    item.updatedAt = nowSeconds();
    return this.templateLibrary();
  }

  moveTemplateItem(templateId: string, targetGroupId: string): TemplateLibrary {
    if (!this.groups.some((g) => g.id === targetGroupId)) throw notFound('目标分组不存在');
    const item = this.templates.find((t) => t.id === templateId);
    if (!item) throw notFound('未找到待移动的模板');
    item.groupId = targetGroupId;
    item.updatedAt = nowSeconds();
    return this.templateLibrary();
  }

  deleteTemplateItem(templateId: string): TemplateLibrary {
    if (!this.templates.some((t) => t.id === templateId)) throw notFound('未找到待删除的模板');
    this.templates = this.templates.filter((t) => t.id !== templateId);
    return this.templateLibrary();
  }

  listHistoryCovers(aspectRatio: string | null, projectId: string | null, searchQuery: string | null): HistoryCover[] {
    const matches = (filter: string | null, value: string) => {
      const f = (filter ?? '').trim();
      return !f || f === 'all' || f === value;
    };
    const search = (searchQuery ?? '').trim().toLowerCase();
    return clone(
      this.history
        .map((c, order) => ({ c, order }))
        .filter(
          ({ c }) =>
            matches(aspectRatio, c.aspectRatio) &&
            matches(projectId, c.projectIdSnapshot) &&
            (!search ||
              c.titleSnapshot.toLowerCase().includes(search) ||
              c.projectNameSnapshot.toLowerCase().includes(search)),
        )
        .sort((a, b) => b.c.createdAt - a.c.createdAt || b.order - a.order)
        .map(({ c }) => c),
    );
  }

  deleteHistoryCover(historyId: string): string[] {
    const cover = this.history.find((c) => c.id === historyId);
    if (!cover) return [];
    const cleared: string[] = [];
    for (const project of this.projects) {
      for (const card of project.resultCards) {
        if (card.historyCoverId === historyId) {
          card.localFilePath = null;
          card.revision += 1;
          cleared.push(card.id);
        }
      }
    }
    this.history = this.history.filter((c) => c.id !== historyId);
    return cleared;
  }

  listProductLogos(): ProductLogo[] {
    return this.sortedLogos();
  }

  private async addLogo(name: string, keywords: readonly string[], file: Blob): Promise<void> {
    const { url } = await this.readImage(file);
    const logoName = cutChars(name.trim(), 32) || '自定义产品';
    const t = nowSeconds();
    this.logos.push({
      id: this.id('logo_custom_'),
      name: logoName,
      keywords: normalizeLogoKeywords(logoName, keywords),
      localAssetPath: url,
      isBuiltin: false,
      createdAt: t,
      updatedAt: t,
    });
  }

  async pickAndAddProductLogo(name: string | null, keywords: string[] | null): Promise<ProductLogo[] | null> {
    const files = await pickImageFilesInBrowser(true);
    if (files.length === 0) return null;
    for (const [i, file] of files.entries()) {
      const own = fileNameWithoutExtension(file.name).trim() || '自定义产品';
      const given = i === 0 ? (name ?? '').trim() : '';
      const logoName = given || own;
      const logoKeywords = i === 0 && keywords && keywords.length > 0 ? keywords : [logoName];
      await this.addLogo(logoName, logoKeywords, file);
    }
    return this.sortedLogos();
  }

  async importProductLogoFile(name: string, keywords: readonly string[], file: Blob): Promise<ProductLogo[]> {
    await this.addLogo(name, keywords, file);
    return this.sortedLogos();
  }

  private changeLogo(logoId: string, name: string, keywords: readonly string[], picture: string | null): ProductLogo[] {
    const trimmed = name.trim();
    if (!trimmed) throw validation('产品 Logo 名称不能为空');
    const logo = this.logos.find((l) => l.id === logoId);
    if (!logo) throw notFound('未找到目标产品 Logo');
    logo.name = cutChars(trimmed, 32);
    logo.keywords = normalizeLogoKeywords(logo.name, keywords);
    if (picture !== null) logo.localAssetPath = picture;
    logo.updatedAt = nowSeconds();
    return this.sortedLogos();
  }

  updateProductLogo(logoId: string, name: string, keywords: readonly string[]): ProductLogo[] {
    return this.changeLogo(logoId, name, keywords, null);
  }

  async pickAndReplaceProductLogoImage(logoId: string, name: string, keywords: readonly string[]): Promise<ProductLogo[] | null> {
    const file = await pickImageFileInBrowser();
    if (!file) return null;
    const { url } = await this.readImage(file);
    return this.changeLogo(logoId, name, keywords, url);
  }

  deleteProductLogo(logoId: string): ProductLogo[] {
    if (!this.logos.some((l) => l.id === logoId)) throw notFound('未找到待删除的产品 Logo');
    this.logos = this.logos.filter((l) => l.id !== logoId);
    return this.sortedLogos();
  }

  // ---- key, settings, network and desktop ---------------------------------------------------

  saveKieApiKey(apiKey: string): CreditBalance {
    const trimmed = apiKey.trim();
    if (new TextEncoder().encode(trimmed).length < 8) throw validation('请输入有效的 Kie.ai API Key');
    // Only the masked form is kept, never the key itself.
    this.keyStatus = { configured: true, maskedKey: maskKey(trimmed) };
    return { credits: PREVIEW_CREDITS };
  }

  clearKieApiKey(): KieKeyStatus {
    this.keyStatus = { configured: false, maskedKey: null };
    return clone(this.keyStatus);
  }

  fetchKieCredits(): CreditBalance {
    this.requireKey();
    return { credits: PREVIEW_CREDITS };
  }

  saveSettings(settings: AppSettings): AppSettings {
    if (settings.autoExportEnabled && !settings.autoExportDir.trim()) {
      throw validation('开启自动同步导出前，请先选择一个有效的本地导出文件夹');
    }
    const proxyMode: ProxyMode = settings.proxyMode === 'direct' || settings.proxyMode === 'manual' ? settings.proxyMode : 'system';
    this.settings = {
      theme: settings.theme,
      proxyMode,
      manualProxyUrl: settings.manualProxyUrl,
      autoExportEnabled: settings.autoExportEnabled,
      autoExportDir: settings.autoExportDir,
      preferredRatios: [...settings.preferredRatios],
      hasCustomizedRatios: settings.hasCustomizedRatios ?? false,
    };
    return clone(this.settings);
  }

  testConnectivity(proxyMode: ProxyMode, manualProxyUrl: string): NetworkProbeResult {
    if (proxyMode === 'manual' && !manualProxyUrl.trim()) {
      throw validation('手动代理地址不能为空（示例：http://127.0.0.1:7890）');
    }
    return { reachable: true, latencyMs: 68, statusCode: 200, detail: PREVIEW_CONNECTIVITY_DETAIL };
  }

  /** A browser download under the suggested name; answers that name. */
  saveCoverAs(srcPath: string, suggestedName: string): string {
    const link = document.createElement('a');
    link.href = srcPath.trim();
    link.download = suggestedName;
    link.rel = 'noopener';
    document.body.appendChild(link);
    link.click();
    link.remove();
    return suggestedName;
  }

  /** The browser offers no folder picker to a page; the preview stands in the downloads folder. */
  pickDirectory(): string {
    return PREVIEW_EXPORT_FOLDER;
  }

  async setWindowFullscreen(fullscreen: boolean): Promise<null> {
    try {
      if (fullscreen && !document.fullscreenElement) await document.documentElement.requestFullscreen?.();
      if (!fullscreen && document.fullscreenElement) await document.exitFullscreen?.();
    } catch {
      // The browser may refuse outside a user gesture; the page keeps its own state.
    }
    return null;
  }

  openExternalUrl(url: string): void {
    window.open(url, '_blank', 'noopener,noreferrer');
  }
}

let instance: PreviewBackend | null = null;

/** The one preview back end of the page, made on first use. */
export function previewBackend(): PreviewBackend {
  if (!instance) instance = new PreviewBackend();
  return instance;
}

/** Starts the page's preview back end afresh (as a reload would). */
export function resetPreviewBackend(): PreviewBackend {
  instance = new PreviewBackend();
  return instance;
}
