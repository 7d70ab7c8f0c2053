// The builtin model and logo catalogs, compiled into the script from the very files
// the program embeds (public/builtin), and the price helpers built on the models.
import type { BuiltinLogoRaw, CatalogModelDefinition } from './types';
import modelCatalog from '../../../public/builtin/models.json';
import logoCatalog from '../../../public/builtin/logos.json';

export const BUILTIN_MODEL_CATALOG: readonly CatalogModelDefinition[] = modelCatalog as CatalogModelDefinition[];
export const BUILTIN_LOGO_CATALOG: readonly BuiltinLogoRaw[] = logoCatalog as BuiltinLogoRaw[];

export const DEFAULT_MODEL_ID = 'gpt-image-2-6/sunburst-image-to-image';
/** Price of one service credit in yuan; only for the displayed estimate. */
export const YUAN_PER_CREDIT = 0.036;

/** The catalog model of the trimmed id; blank means the default model, an unknown id the first model. */
export function resolveModel(modelId?: string | null): CatalogModelDefinition {
  const wanted = (modelId ?? '').trim() || DEFAULT_MODEL_ID;
  return BUILTIN_MODEL_CATALOG.find((m) => m.model_id === wanted) ?? BUILTIN_MODEL_CATALOG[0];
}

/** The tier when the model offers it; else "2K" when offered; else its first resolution; else "2K". */
export function resolveQualityTier(model: CatalogModelDefinition, tier?: string | null): string {
  const names = model.resolutions.map((r) => r.resolution);
  if (tier != null && names.includes(tier)) return tier;
  if (names.includes('2K')) return '2K';
  return names[0] ?? '2K';
}

/** Rounds to two decimals, halves away from zero (0.125 gives 0.13). */
export function roundTo2(value: number): number {
  if (!Number.isFinite(value)) return value;
  // The shortest decimal text of the value decides: 1.005 is written "1.005" and
  // rounds up, although its binary value lies a hair below.
  const sign = value < 0 ? -1 : 1;
  const text = String(Math.abs(value));
  const shifted = text.includes('e') ? Math.abs(value) * 100 : Number(`${text}e2`);
  return (sign * Math.round(shifted)) / 100;
}

/** Credits for one image of the model at the tier with the given number of reference images. */
export function estimateImageCredits(modelId: string | null | undefined, tier: string | null | undefined, refCount: number): number {
  const model = resolveModel(modelId);
  const resolution =
    model.resolutions.find((r) => r.resolution === tier) ??
    model.resolutions.find((r) => r.resolution === '2K') ??
    model.resolutions[0];
  const base = resolution ? resolution.credits : 10;
  const extra = Math.max(0, refCount - model.free_ref_images) * model.extra_credit_per_ref_image;
  return roundTo2(base + extra);
}

/** 18.4 → "18.4", 10 → "10", 3.246 → "3.25". */
export function formatCredits(value: number): string {
  const rounded = roundTo2(value);
  if (Number.isInteger(rounded)) return String(rounded);
  return rounded.toFixed(2).replace(/0+$/, '').replace(/\.$/, '');
}

/** "¥" and the price of the credits in yuan with exactly two decimals. */
export function formatYuan(credits: number): string {
  return `¥${(roundTo2(credits * YUAN_PER_CREDIT)).toFixed(2)}`;
}

/** Height of a result card of the ratio on the canvas (used to stack the preview's results). */
export function resultCardHeight(ratio: string): number {
  switch (ratio) {
    case '9:16':
      return 636;
    case '3:4':
      return 516;
    case '4:3':
      return 400;
    case '16:9':
      return 348;
    default:
      return 516;
  }
}
