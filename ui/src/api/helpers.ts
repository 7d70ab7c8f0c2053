// Helpers that several parts of the page share: models and prices, keywords and logo matching,
// file names, error texts, image addresses and the builtin workflow catalog.
import { previewBackend } from './preview';
import { isDesktop, shellFileUrl } from './studioApi';
import type { BuiltinTemplateRaw, ErrorPayload, WorkflowDefinition } from './types';

export {
  BUILTIN_LOGO_CATALOG,
  BUILTIN_MODEL_CATALOG,
  DEFAULT_MODEL_ID,
  YUAN_PER_CREDIT,
  estimateImageCredits,
  formatCredits,
  formatYuan,
  resolveModel,
  resolveQualityTier,
  resultCardHeight,
  roundTo2,
} from './catalogs';
export {
  DEFAULT_APP_SETTINGS,
  DEFAULT_TEMPLATE_GROUP_ID,
  DEFAULT_TEMPLATE_GROUP_NAME,
  defaultAppSettings,
  templateGroupName,
} from './defaults';
export { findKeywordMatches, hasCjk, matchAutoLogos, parseKeywordList } from './keywords';
export type { AutoLogoMatch } from './keywords';
export { fileNameWithoutExtension } from './text';

const FILE_NAME_UNSAFE = /[/\\:*?"<>|\r\n\t]/g;
const FILE_STEM_MAX_CHARS = 36;

/** The suggested file name of a cover: "{title}_{ratio}_{number}.png", e.g. 爆款封面_16x9_000123.png. */
export function buildExportFileName(
  title: string | null | undefined,
  ratio: string,
  createdAtSeconds?: number | null,
): string {
  const cleaned = (title ?? '').trim().replace(FILE_NAME_UNSAFE, '_');
  const stem = Array.from(cleaned).slice(0, FILE_STEM_MAX_CHARS).join('').replace(/^_+|_+$/g, '') || 'Vantoro封面';
  const seconds =
    typeof createdAtSeconds === 'number' && Number.isFinite(createdAtSeconds) ? createdAtSeconds : Date.now() / 1000;
  const number = String(Math.abs(Math.floor(seconds)) % 1_000_000).padStart(6, '0');
  return `${stem}_${ratio.replaceAll(':', 'x')}_${number}.png`;
}

const UNKNOWN_ERROR = 'UNKNOWN_ERROR';
const GENERIC_MESSAGE = '操作发生未知异常';

function isErrorPayload(value: unknown): value is ErrorPayload {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as { code?: unknown }).code === 'string' &&
    typeof (value as { message?: unknown }).message === 'string'
  );
}

/** Any failure as `{code, message}`; the message is what the page shows. */
export function normalizeError(error: unknown): ErrorPayload {
  if (isErrorPayload(error)) return { code: error.code, message: error.message };
  if (typeof error === 'string') {
    let parsed: unknown;
    try {
      parsed = JSON.parse(error);
    } catch {
      return { code: UNKNOWN_ERROR, message: error };
    }
    if (parsed === null) return { code: UNKNOWN_ERROR, message: error };
    if (isErrorPayload(parsed)) return { code: parsed.code, message: parsed.message };
    return { code: UNKNOWN_ERROR, message: GENERIC_MESSAGE };
  }
  if (error instanceof Error) return { code: UNKNOWN_ERROR, message: error.message };
  return { code: UNKNOWN_ERROR, message: GENERIC_MESSAGE };
}

const SHOWN_AS_IS = ['/builtin/', 'data:', 'blob:', 'http://', 'https://'];

/** An address an image element can show for a stored path, a builtin path or a data/blob/web address. */
export function toDisplayUrl(path: string | null | undefined): string {
  if (!path) return '';
  const trimmed = path.trim();
  if (!trimmed) return '';
  if (SHOWN_AS_IS.some((prefix) => trimmed.startsWith(prefix))) return trimmed;
  return shellFileUrl(trimmed) ?? trimmed;
}

const CATALOG_LOAD_FAILED = '加载本地内置工作流与配置失败';

async function fetchCatalog<T>(path: string): Promise<T> {
  let response: Response;
  try {
    response = await fetch(path);
  } catch {
    throw new Error(CATALOG_LOAD_FAILED);
  }
  if (!response.ok) throw new Error(CATALOG_LOAD_FAILED);
  try {
    return (await response.json()) as T;
  } catch {
    throw new Error(CATALOG_LOAD_FAILED);
  }
}

/**
 * The builtin workflow list, read from the page's own origin. Outside the shell the template
 * catalog is read as well and handed to the preview back end (which takes it once).
 */
export async function loadBuiltinCatalogs(): Promise<WorkflowDefinition[]> {
  const desktop = isDesktop();
  const [workflows, templates] = await Promise.all([
    fetchCatalog<WorkflowDefinition[]>('/builtin/workflows.json'),
    desktop ? Promise.resolve(null) : fetchCatalog<BuiltinTemplateRaw[]>('/builtin/templates.json'),
  ]);
  if (!Array.isArray(workflows)) throw new Error(CATALOG_LOAD_FAILED);
  if (!desktop && Array.isArray(templates)) previewBackend().seedBuiltinTemplates(templates, workflows);
  return workflows;
}
