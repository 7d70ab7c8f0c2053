// The page's one way to the back end. Inside the desktop shell every method sends its named
// command (or shell operation) through the bridge the shell puts on the window before any
// script runs; in an ordinary browser the same methods are answered by the in-memory preview
// back end. This is the only module that touches window.__VANTORO__.
//
// Nothing here logs an argument or an answer: the API key and image bytes pass through it.
import { previewBackend } from './preview';
import type {
  AppSettings,
  BatchDispatchResult,
  BootstrapPayload,
  CanvasImageCard,
  CanvasViewport,
  CreditBalance,
  GeneratorCard,
  GeneratorCardParams,
  HistoryCover,
  HistoryCoverAddedPayload,
  ImportedAdHocImage,
  KieKeyStatus,
  NativeFileDropPayload,
  NetworkProbeResult,
  NodePositionPatch,
  Persona,
  ProductLogo,
  ProjectBundle,
  ProjectSummary,
  ProxyMode,
  ResultCard,
  TemplateLibrary,
  UpdateCheckResult,
} from './types';
import { readAsArrayBuffer } from './imageFiles';
import { fileNameWithoutExtension } from './text';

/** What the shell's bridge offers the page (see the shell's bridge script). */
export interface ShellBridge {
  readonly isShell: true;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { event: string; id: number; payload: unknown }) => void): Promise<() => unknown>;
  unlisten(event: string, id: number): Promise<unknown>;
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    __VANTORO__?: ShellBridge;
  }
}

export const CARD_UPDATED_EVENT = 'generation://card-updated';
export const HISTORY_COVER_ADDED_EVENT = 'generation://history-cover-added';
export const NATIVE_FILE_DROP_EVENT = 'vantoro://native-file-drop';
export const UPDATER_PROGRESS_EVENT = 'updater://download-progress';

const FALLBACK_APP_VERSION = '0.1.2';

function bridge(): ShellBridge | null {
  if (typeof window === 'undefined') return null;
  const b = window.__VANTORO__;
  return b && b.isShell === true ? b : null;
}

/** True when the page runs inside the desktop shell. */
export function isDesktop(): boolean {
  return bridge() !== null;
}

/** The shell's asset-protocol address of a local file; null outside the shell. */
export function shellFileUrl(path: string): string | null {
  const b = bridge();
  return b ? b.convertFileSrc(path) : null;
}

/** A failure made by the page itself, with a code like the back end's. */
export class StudioFacadeError extends Error {
  readonly code: string;
  constructor(code: string, message: string) {
    super(message);
    this.name = 'StudioFacadeError';
    this.code = code;
  }
}

function invokeShell<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(new StudioFacadeError('UNSUPPORTED', '当前不在桌面端运行'));
  return b.invoke(cmd, args) as Promise<T>;
}

/** A command inside the shell, the preview's answer elsewhere. */
function command<T>(cmd: string, args: Record<string, unknown>, preview: () => T | Promise<T>): Promise<T> {
  if (isDesktop()) return invokeShell<T>(cmd, args);
  try {
    return Promise.resolve(preview());
  } catch (e) {
    return Promise.reject(e);
  }
}

async function commandWithoutAnswer(cmd: string, args: Record<string, unknown>, preview: () => unknown): Promise<void> {
  await command(cmd, args, preview);
}

function orNull<T>(value: T | null | undefined): T | null {
  return value === undefined ? null : value;
}

/**
 * The bytes of a file as the JSON array of numbers the commands take. Built in a plain loop:
 * spreading or applying a 26 MB array would overflow the call stack.
 */
export async function fileToByteArray(blob: Blob): Promise<number[]> {
  const view = new Uint8Array(await readAsArrayBuffer(blob));
  const out = new Array<number>(view.length);
  for (let i = 0; i < view.length; i += 1) out[i] = view[i];
  return out;
}

function titleFromFile(file: File | Blob, fallback: string): string {
  const name = 'name' in file && typeof file.name === 'string' ? file.name : '';
  return fileNameWithoutExtension(name).trim() || fallback;
}

async function listenTo<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const b = bridge();
  if (!b) return previewBackend().listen(event, handler as (payload: unknown) => void);
  const stop = await b.listen(event, (e) => handler(e.payload as T));
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    try {
      Promise.resolve(stop()).catch(() => undefined);
    } catch {
      // A bridge that cannot unlisten any more has nothing left to stop.
    }
  };
}

// The handle of the last update found by a check: kept until the next check, a successful
// install or the end of the page.
let heldUpdateRid: number | null = null;

interface ShellUpdate {
  rid: number;
  currentVersion?: string;
  version: string;
  date?: string | null;
  body?: string | null;
}

interface UpdaterProgress {
  rid?: number;
  event: 'Started' | 'Progress' | 'Finished';
  data?: { contentLength?: number | null; chunkLength?: number } | null;
}

async function getAppVersion(): Promise<string> {
  if (!isDesktop()) return FALLBACK_APP_VERSION;
  try {
    const version = await invokeShell<unknown>('app.version');
    return typeof version === 'string' && version ? version : FALLBACK_APP_VERSION;
  } catch {
    return FALLBACK_APP_VERSION;
  }
}

async function checkForAppUpdate(): Promise<UpdateCheckResult> {
  const currentVersion = await getAppVersion();
  const none: UpdateCheckResult = { available: false, currentVersion, version: null, body: '', date: null };
  if (!isDesktop()) return none;
  if (heldUpdateRid !== null) {
    const rid = heldUpdateRid;
    heldUpdateRid = null;
    try {
      await invokeShell('resources.close', { rid });
    } catch {
      // A handle the shell no longer knows needs no release.
    }
  }
  const update = await invokeShell<ShellUpdate | null>('updater.check');
  if (!update) return none;
  heldUpdateRid = update.rid;
  return {
    available: true,
    currentVersion,
    version: update.version,
    body: update.body ?? '',
    date: update.date ?? null,
  };
}

async function downloadAndInstallAppUpdate(onProgress?: (percent: number | null) => void): Promise<void> {
  const rid = heldUpdateRid;
  if (!isDesktop() || rid === null) {
    throw new StudioFacadeError('UPDATE_UNAVAILABLE', '当前没有可安装的新版本');
  }
  let total = 0;
  let received = 0;
  const report = (value: number | null) => onProgress?.(value);
  const stop = await listenTo<UpdaterProgress>(UPDATER_PROGRESS_EVENT, (progress) => {
    if (!progress || (typeof progress.rid === 'number' && progress.rid !== rid)) return;
    if (progress.event === 'Started') {
      const length = progress.data?.contentLength;
      total = typeof length === 'number' && Number.isFinite(length) && length > 0 ? length : 0;
      received = 0;
      report(0);
    } else if (progress.event === 'Progress') {
      const chunk = progress.data?.chunkLength;
      received += typeof chunk === 'number' && Number.isFinite(chunk) ? chunk : 0;
      report(total > 0 ? Math.min(100, Math.round((received * 100) / total)) : null);
    } else if (progress.event === 'Finished') {
      report(100);
    }
  });
  try {
    await invokeShell('updater.download_and_install', { rid });
  } finally {
    stop();
  }
  heldUpdateRid = null;
  await invokeShell('process.restart');
}

const p = previewBackend;

export const studioApi = {
  // Projects and canvas.
  bootstrap: (): Promise<BootstrapPayload> => command('bootstrap_studio', {}, () => p().bootstrap()),
  listProjects: (): Promise<ProjectSummary[]> => command('list_projects', {}, () => p().listProjects()),
  createProject: (name: string): Promise<ProjectBundle> =>
    command('create_project', { name }, () => p().createProject(name)),
  renameProject: (projectId: string, name: string): Promise<ProjectSummary> =>
    command('rename_project', { projectId, name }, () => p().renameProject(projectId, name)),
  deleteProject: (projectId: string): Promise<ProjectSummary[]> =>
    command('delete_project', { projectId }, () => p().deleteProject(projectId)),
  loadProject: (projectId: string): Promise<ProjectBundle> =>
    command('load_project', { projectId }, () => p().loadProject(projectId)),
  autoArrangeProject: (projectId: string): Promise<ProjectBundle> =>
    command('auto_arrange_project', { projectId }, () => p().autoArrangeProject(projectId)),
  saveCanvasLayout: (
    projectId: string,
    viewport: CanvasViewport | null | undefined,
    positions: NodePositionPatch[],
  ): Promise<void> =>
    commandWithoutAnswer('save_canvas_layout', { projectId, viewport: orNull(viewport), positions }, () =>
      p().saveCanvasLayout(projectId, orNull(viewport), positions),
    ),

  // Cards.
  createGeneratorCard: (
    projectId: string,
    workflowId: string,
    posX: number | null | undefined,
    posY: number | null | undefined,
    initialParams: Partial<GeneratorCardParams>,
  ): Promise<GeneratorCard> =>
    command(
      'create_generator_card',
      { projectId, workflowId, posX: orNull(posX), posY: orNull(posY), initialParams },
      () => p().createGeneratorCard(projectId, workflowId, orNull(posX), orNull(posY), initialParams),
    ),
  updateGeneratorCard: (
    cardId: string,
    workflowId: string,
    params: GeneratorCardParams,
    markRatiosCustomized: boolean,
  ): Promise<GeneratorCard> =>
    command('update_generator_card', { cardId, workflowId, params, markRatiosCustomized }, () =>
      p().updateGeneratorCard(cardId, workflowId, params, markRatiosCustomized),
    ),
  deleteGeneratorCard: (cardId: string): Promise<void> =>
    commandWithoutAnswer('delete_generator_card', { cardId }, () => p().deleteGeneratorCard(cardId)),
  deleteResultCard: (resultCardId: string): Promise<void> =>
    commandWithoutAnswer('delete_result_card', { resultCardId }, () => p().deleteResultCard(resultCardId)),
  promoteResultCard: (resultCardId: string): Promise<GeneratorCard> =>
    command('promote_result_card', { resultCardId }, () => p().promoteResultCard(resultCardId)),
  createCanvasImageCardFromFile: async (
    projectId: string,
    file: File | Blob,
    posX?: number | null,
    posY?: number | null,
  ): Promise<CanvasImageCard> => {
    const title = titleFromFile(file, '本地参考图');
    if (!isDesktop()) return p().createCanvasImageCardFromFile(projectId, title, orNull(posX), orNull(posY), file);
    const bytes = await fileToByteArray(file);
    return invokeShell('create_canvas_image_card_from_bytes', {
      projectId,
      title,
      posX: orNull(posX),
      posY: orNull(posY),
      bytes,
    });
  },
  createCanvasImageCardsFromPaths: (
    projectId: string,
    paths: string[],
    startX?: number | null,
    startY?: number | null,
  ): Promise<CanvasImageCard[]> =>
    command(
      'create_canvas_image_cards_from_paths',
      { projectId, paths, startX: orNull(startX), startY: orNull(startY) },
      () => p().createCanvasImageCardsFromPaths(projectId, paths),
    ),
  importDroppedAdHocImageFromPath: (path: string): Promise<ImportedAdHocImage> =>
    command('import_dropped_ad_hoc_image_from_path', { path }, () => p().importDroppedAdHocImageFromPath(path)),
  deleteCanvasImageCard: (imageCardId: string): Promise<void> =>
    commandWithoutAnswer('delete_canvas_image_card', { imageCardId }, () => p().deleteCanvasImageCard(imageCardId)),
  promoteImageCard: (imageCardId: string): Promise<GeneratorCard> =>
    command('promote_image_card', { imageCardId }, () => p().promoteImageCard(imageCardId)),
  dispatchBatch: (generatorCardId: string, workflowId: string, params: GeneratorCardParams): Promise<BatchDispatchResult> =>
    command('dispatch_generation_batch', { generatorCardId, workflowId, params }, () =>
      p().dispatchBatch(generatorCardId, workflowId, params),
    ),
  retryResultCard: (resultCardId: string): Promise<ResultCard> =>
    command('retry_result_card', { resultCardId }, () => p().retryResultCard(resultCardId)),
  pickAndImportImageFile: (): Promise<string | null> =>
    command('pick_and_import_image_dialog', {}, () => p().pickAndImportImageFile()),
  importClipboardBlob: async (blob: Blob): Promise<string> => {
    if (!isDesktop()) return p().importClipboardBlob(blob);
    const bytes = await fileToByteArray(blob);
    return invokeShell('import_ad_hoc_image_bytes', { bytes });
  },

  // Library.
  pickAndAddPersona: (makeDefault: boolean): Promise<Persona | null> =>
    command('pick_and_add_persona_dialog', { makeDefault }, () => p().pickAndAddPersona(makeDefault)),
  setDefaultPersona: (personaId: string): Promise<Persona[]> =>
    command('set_default_persona', { personaId }, () => p().setDefaultPersona(personaId)),
  deletePersona: (personaId: string): Promise<Persona[]> =>
    command('delete_persona', { personaId }, () => p().deletePersona(personaId)),
  createTemplateGroup: (name: string): Promise<TemplateLibrary> =>
    command('create_template_group', { name }, () => p().createTemplateGroup(name)),
  renameTemplateGroup: (groupId: string, name: string): Promise<TemplateLibrary> =>
    command('rename_template_group', { groupId, name }, () => p().renameTemplateGroup(groupId, name)),
  deleteTemplateGroup: (groupId: string, deleteTemplates: boolean): Promise<TemplateLibrary> =>
    command('delete_template_group', { groupId, deleteTemplates }, () =>
      p().deleteTemplateGroup(groupId, deleteTemplates),
    ),
  pickAndImportTemplates: (groupId: string): Promise<TemplateLibrary | null> =>
    command('pick_and_import_templates_dialog', { groupId }, () => p().pickAndImportTemplates(groupId)),
  importCustomTemplateFile: async (groupId: string, file: File | Blob): Promise<TemplateLibrary> => {
    const title = titleFromFile(file, '自定义封面模板');
    if (!isDesktop()) return p().importCustomTemplateFile(groupId, title, file);
    const bytes = await fileToByteArray(file);
    return invokeShell('import_custom_template_bytes', { groupId, title, bytes });
  },
  importDroppedTemplatesFromPaths: (groupId: string, paths: string[]): Promise<TemplateLibrary> =>
    command('import_dropped_templates_from_paths', { groupId, paths }, () =>
      p().importDroppedTemplatesFromPaths(groupId, paths),
    ),
  renameTemplateItem: (templateId: string, title: string): Promise<TemplateLibrary> =>
    command('rename_template_item', { templateId, title }, () => p().renameTemplateItem(templateId, title)),
  moveTemplateItem: (templateId: string, targetGroupId: string): Promise<TemplateLibrary> =>
    command('move_template_item', { templateId, targetGroupId }, () => p().moveTemplateItem(templateId, targetGroupId)),
  deleteTemplateItem: (templateId: string): Promise<TemplateLibrary> =>
    command('delete_template_item', { templateId }, () => p().deleteTemplateItem(templateId)),
  listHistoryCovers: (
    aspectRatio?: string | null,
    projectId?: string | null,
    searchQuery?: string | null,
  ): Promise<HistoryCover[]> =>
    command(
      'list_history_covers',
      { aspectRatio: orNull(aspectRatio), projectId: orNull(projectId), searchQuery: orNull(searchQuery) },
      () => p().listHistoryCovers(orNull(aspectRatio), orNull(projectId), orNull(searchQuery)),
    ),
  deleteHistoryCover: (historyId: string): Promise<string[]> =>
    command('delete_history_cover', { historyId }, () => p().deleteHistoryCover(historyId)),
  listProductLogos: (): Promise<ProductLogo[]> => command('list_product_logos', {}, () => p().listProductLogos()),
  pickAndAddProductLogo: (name?: string | null, keywords?: string[] | null): Promise<ProductLogo[] | null> =>
    command('pick_and_add_product_logo_dialog', { name: orNull(name), keywords: orNull(keywords) }, () =>
      p().pickAndAddProductLogo(orNull(name), orNull(keywords)),
    ),
  importProductLogoFile: async (
    name: string | null | undefined,
    keywords: string[],
    file: File | Blob,
  ): Promise<ProductLogo[]> => {
    const logoName = (name ?? '').trim() || titleFromFile(file, '自定义产品');
    if (!isDesktop()) return p().importProductLogoFile(logoName, keywords, file);
    const bytes = await fileToByteArray(file);
    return invokeShell('import_product_logo_bytes', { name: logoName, keywords, bytes });
  },
  updateProductLogo: (logoId: string, name: string, keywords: string[]): Promise<ProductLogo[]> =>
    command('update_product_logo', { logoId, name, keywords }, () => p().updateProductLogo(logoId, name, keywords)),
  pickAndReplaceProductLogoImage: (logoId: string, name: string, keywords: string[]): Promise<ProductLogo[] | null> =>
    command('pick_and_replace_product_logo_image_dialog', { logoId, name, keywords }, () =>
      p().pickAndReplaceProductLogoImage(logoId, name, keywords),
    ),
  deleteProductLogo: (logoId: string): Promise<ProductLogo[]> =>
    command('delete_product_logo', { logoId }, () => p().deleteProductLogo(logoId)),

  // Key, settings, network and desktop.
  saveKieApiKey: (apiKey: string): Promise<CreditBalance> =>
    command('save_kie_api_key', { apiKey }, () => p().saveKieApiKey(apiKey)),
  clearKieApiKey: (): Promise<KieKeyStatus> => command('clear_kie_api_key', {}, () => p().clearKieApiKey()),
  fetchKieCredits: (): Promise<CreditBalance> => command('fetch_kie_credits', {}, () => p().fetchKieCredits()),
  saveSettings: (settings: AppSettings): Promise<AppSettings> =>
    command('save_app_settings', { settings }, () => p().saveSettings(settings)),
  testConnectivity: (proxyMode: ProxyMode, manualProxyUrl: string): Promise<NetworkProbeResult> =>
    command('test_network_connectivity', { network: { proxyMode, manualProxyUrl } }, () =>
      p().testConnectivity(proxyMode, manualProxyUrl),
    ),
  copyCoverToClipboard: (filePath: string): Promise<void> =>
    commandWithoutAnswer('copy_cover_to_clipboard', { filePath }, () => undefined),
  saveCoverAs: (srcPath: string, suggestedName: string): Promise<string | null> =>
    command('export_cover_dialog', { srcPath, suggestedName }, () => p().saveCoverAs(srcPath, suggestedName)),
  pickDirectory: (): Promise<string | null> => command('pick_export_directory_dialog', {}, () => p().pickDirectory()),
  startNativeDrag: (filePath: string): Promise<void> =>
    commandWithoutAnswer('start_cover_native_drag', { filePath }, () => undefined),
  setWindowFullscreen: (fullscreen: boolean): Promise<void> =>
    commandWithoutAnswer('set_window_fullscreen', { fullscreen }, () => p().setWindowFullscreen(fullscreen)),

  // Events: each resolves, once the subscription is registered, to its stop function.
  onResultCardUpdated: (handler: (card: ResultCard) => void): Promise<() => void> =>
    listenTo(CARD_UPDATED_EVENT, handler),
  onHistoryCoverAdded: (handler: (payload: HistoryCoverAddedPayload) => void): Promise<() => void> =>
    listenTo(HISTORY_COVER_ADDED_EVENT, handler),
  onNativeFileDrop: (handler: (payload: NativeFileDropPayload) => void): Promise<() => void> =>
    listenTo(NATIVE_FILE_DROP_EVENT, handler),

  // Shell operations.
  openExternalUrl: async (url: string): Promise<void> => {
    if (!url || !url.trim()) return;
    if (!isDesktop()) {
      p().openExternalUrl(url);
      return;
    }
    await invokeShell('opener.open_url', { url });
  },
  getAppVersion,
  checkForAppUpdate,
  downloadAndInstallAppUpdate,
};

export type StudioApi = typeof studioApi;
