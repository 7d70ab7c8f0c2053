// A scripted stand-in for the command facade, for the store's tests. Every method call is
// recorded with its arguments; answers are scripted per test (once, in order, or always), and a
// call nobody scripted fails loudly. The two generation events are driven by `emitCard` and
// `emitHistory`.
import type {
  AppSettings,
  BootstrapPayload,
  GenerationBatch,
  GeneratorCard,
  HistoryCoverAddedPayload,
  ProjectBundle,
  ProjectSummary,
  ResultCard,
  TemplateGroup,
  TemplateItem,
  TemplateLibrary,
  WorkflowDefinition,
} from '../../src/api/types';
import {
  cardParams,
  generationBatch,
  generatorCard,
  historyCover,
  projectBundle,
  projectSummary,
  resultCard,
  templateGroup,
  templateItem,
} from './records';

type Responder = (...args: unknown[]) => unknown;

export interface Call {
  method: string;
  args: unknown[];
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise callback run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}

class ScriptedFacade {
  calls: Call[] = [];
  private queued = new Map<string, Responder[]>();
  private always = new Map<string, Responder>();
  cardHandlers: Array<(card: ResultCard) => void> = [];
  historyHandlers: Array<(payload: HistoryCoverAddedPayload) => void> = [];
  stopped: string[] = [];
  desktop = false;

  reset(): void {
    this.calls = [];
    this.queued.clear();
    this.always.clear();
    this.cardHandlers = [];
    this.historyHandlers = [];
    this.stopped = [];
    this.desktop = false;
  }

  /** The next call of `method` answers with `responder` (queued in order). */
  once(method: string, responder: Responder): this {
    const list = this.queued.get(method) ?? [];
    list.push(responder);
    this.queued.set(method, list);
    return this;
  }

  /** Every call of `method` without a queued answer answers with `responder`. */
  on(method: string, responder: Responder): this {
    this.always.set(method, responder);
    return this;
  }

  ok(method: string, value: unknown): this {
    return this.once(method, () => value);
  }

  fail(method: string, error: unknown): this {
    return this.once(method, () => Promise.reject(error));
  }

  callsOf(method: string): unknown[][] {
    return this.calls.filter((c) => c.method === method).map((c) => c.args);
  }

  /** The command methods called, in order (event subscriptions left out). */
  commands(): string[] {
    return this.calls
      .map((c) => c.method)
      .filter((m) => m !== 'onResultCardUpdated' && m !== 'onHistoryCoverAdded');
  }

  emitCard(card: ResultCard): void {
    for (const handler of [...this.cardHandlers]) handler(card);
  }

  emitHistory(payload: HistoryCoverAddedPayload): void {
    for (const handler of [...this.historyHandlers]) handler(payload);
  }

  invoke(method: string, args: unknown[]): Promise<unknown> {
    this.calls.push({ method, args });
    const queue = this.queued.get(method);
    const responder = queue && queue.length > 0 ? queue.shift() : this.always.get(method);
    if (responder) {
      try {
        return Promise.resolve(responder(...args));
      } catch (error) {
        return Promise.reject(error);
      }
    }
    if (method === 'onResultCardUpdated') return Promise.resolve(this.subscribe(this.cardHandlers, args[0], 'card'));
    if (method === 'onHistoryCoverAdded') return Promise.resolve(this.subscribe(this.historyHandlers, args[0], 'history'));
    return Promise.reject(new Error(`unscripted facade call ${method}`));
  }

  subscribe<H>(list: H[], handler: unknown, name: string): () => void {
    list.push(handler as H);
    return () => {
      const at = list.indexOf(handler as H);
      if (at >= 0) list.splice(at, 1);
      this.stopped.push(name);
    };
  }
}

export const facade = new ScriptedFacade();

const studioApiProxy = new Proxy(
  {},
  {
    get: (_target, name) =>
      typeof name === 'string' ? (...args: unknown[]) => facade.invoke(name, args) : undefined,
  },
);

/** The module that stands in for '../api/studioApi'. */
export const facadeModule = {
  studioApi: studioApiProxy,
  isDesktop: () => facade.desktop,
  shellFileUrl: () => null,
};

// ---- fixtures ----

export const WORKFLOWS: WorkflowDefinition[] = [
  {
    workflow_id: 'viral_cover_recreate_v1',
    requires_persona: false,
    quality_models: { '2K': { model: 'gpt-image-2-6/sunburst-image-to-image', resolution: '2K' } },
    default_quality: '2K',
  },
];

export const params = cardParams;

export function generator(id: string, projectId = 'p1', overrides: Partial<GeneratorCard> = {}): GeneratorCard {
  return generatorCard(id, { projectId, posX: 80, posY: 80, ...overrides });
}

export const result = resultCard;

export function batch(id: string, generatorCardId = 'g1'): GenerationBatch {
  return generationBatch(id, { generatorCardId });
}

export function summary(id: string, name = id, overrides: Partial<ProjectSummary> = {}): ProjectSummary {
  return projectSummary(id, { name, ...overrides });
}

export function bundle(id: string, content: Partial<Omit<ProjectBundle, 'project'>> = {}, name = id): ProjectBundle {
  return projectBundle(summary(id, name), content);
}

export const group = (id: string, name: string): TemplateGroup => templateGroup(id, name);
export const template = templateItem;

export function library(groups: TemplateGroup[], templates: TemplateItem[] = []): TemplateLibrary {
  return { groups, templates };
}

export const cover = historyCover;

export const SETTINGS: AppSettings = {
  theme: 'light',
  proxyMode: 'system',
  manualProxyUrl: 'http://127.0.0.1:7890',
  autoExportEnabled: false,
  autoExportDir: '',
  preferredRatios: ['3:4'],
  hasCustomizedRatios: false,
};

export function bootstrapPayload(overrides: Partial<BootstrapPayload> = {}): BootstrapPayload {
  const activeProject = overrides.activeProject ?? bundle('p1');
  return {
    apiKey: { configured: true, maskedKey: 'sk-1••••abcd' },
    settings: SETTINGS,
    projects: [summary(activeProject.project.id), summary('p2')],
    activeProject,
    personas: [],
    templateLibrary: library([group('grp_default', '默认分组')]),
    productLogos: [],
    ...overrides,
  };
}

export function file(name: string): File {
  return new File([new Uint8Array([1, 2, 3])], name, { type: 'image/png' });
}
