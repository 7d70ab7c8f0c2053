// The rules of the generator card that do not need the screen: how a control's change becomes
// the card's whole parameter set, the ratio and logo toggles, and what the card derives from
// its parameters (references counted, prices, chips, the typography warning).
import {
  DEFAULT_MODEL_ID,
  estimateImageCredits,
  hasCjk,
  matchAutoLogos,
  resolveModel,
  resolveQualityTier,
  roundTo2,
} from '../../api/helpers';
import type {
  CatalogModelDefinition,
  GeneratorCard,
  GeneratorCardParams,
  Persona,
  ProductLogo,
  WorkflowDefinition,
} from '../../api/types';

/** The three texts of the card as currently typed (saved or not). */
export interface CardTexts {
  mainTitle: string;
  subTitle: string;
  extraPrompt: string;
}

export type TextFieldKey = keyof CardTexts;

export const CARD_FALLBACK_TITLE = '封面生成器卡';
export const PERSONA_WORKFLOW_ID = 'viral_cover_recreate_v1';

/** The texts as stored on the card, the empty text where a field is absent. */
export function storedTexts(params: GeneratorCardParams): CardTexts {
  return {
    mainTitle: params.mainTitle ?? '',
    subTitle: params.subTitle ?? '',
    extraPrompt: params.extraPrompt ?? '',
  };
}

function list<T>(value: readonly T[] | null | undefined): T[] {
  return value ? [...value] : [];
}

/**
 * The whole parameter set a control saves: the stored parameters (keys the card does not show
 * pass through), the fixed title mode and style, a model id that is never empty with its
 * resolved tier, the texts as typed, the three logo lists as stored, and then the control's
 * change on top. Built from the typed texts so that a text not yet saved is never lost.
 */
export function buildCardParams(
  stored: GeneratorCardParams,
  texts: CardTexts,
  change: Partial<GeneratorCardParams> = {},
): GeneratorCardParams {
  const storedModelId = (stored.modelId ?? '').trim() ? stored.modelId : DEFAULT_MODEL_ID;
  const model = resolveModel(stored.modelId);
  return {
    ...stored,
    titleMode: 'ai_headline',
    titleStyle: 'follow_template',
    modelId: storedModelId,
    qualityTier: resolveQualityTier(model, stored.qualityTier),
    mainTitle: texts.mainTitle,
    subTitle: texts.subTitle,
    extraPrompt: texts.extraPrompt,
    customLogoPaths: list(stored.customLogoPaths),
    excludedAutoLogoIds: list(stored.excludedAutoLogoIds),
    selectedLogoIds: list(stored.selectedLogoIds),
    ...change,
  };
}

/**
 * The ratio list after pressing a ratio's toggle, or null when nothing changes: the last ratio
 * cannot be removed, a chosen one is removed, another is appended in the order of choosing.
 */
export function toggleRatio(ratios: readonly string[], ratio: string): string[] | null {
  if (ratios.includes(ratio)) {
    if (ratios.length <= 1) return null;
    return ratios.filter((r) => r !== ratio);
  }
  return [...ratios, ratio];
}

/** What a logo entry of the card's logo panel saves: both logo lists in one change. */
export function toggleLogo(
  logoId: string,
  lists: { selectedLogoIds: readonly string[]; excludedAutoLogoIds: readonly string[] },
  activeAutoIds: ReadonlySet<string>,
  dismissedAutoIds: ReadonlySet<string>,
): { selectedLogoIds: string[]; excludedAutoLogoIds: string[] } {
  const selected = [...lists.selectedLogoIds];
  const excluded = [...lists.excludedAutoLogoIds];
  const isActiveAuto = activeAutoIds.has(logoId);
  const isDismissedAuto = dismissedAutoIds.has(logoId);
  if (isActiveAuto || selected.includes(logoId)) {
    const nextExcluded =
      (isActiveAuto || isDismissedAuto) && !excluded.includes(logoId) ? [...excluded, logoId] : excluded;
    return { selectedLogoIds: selected.filter((id) => id !== logoId), excludedAutoLogoIds: nextExcluded };
  }
  return {
    selectedLogoIds: isDismissedAuto ? selected : [...selected, logoId],
    excludedAutoLogoIds: excluded.filter((id) => id !== logoId),
  };
}

/** The logos the panel lists for a search text (all of them for an empty one). */
export function filterPanelLogos(logos: readonly ProductLogo[], search: string): ProductLogo[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return [...logos];
  return logos.filter(
    (logo) =>
      logo.name.toLowerCase().includes(needle) ||
      logo.keywords.some((keyword) => keyword.toLowerCase().includes(needle)),
  );
}

/** The text of a workflow's button. */
export function workflowButtonText(workflowId: string): string {
  return workflowId === PERSONA_WORKFLOW_ID ? '① 模板换人 + 改字' : '② 免传人像直接改模板';
}

/** The card's workflow: the catalog entry of its id, else the first entry, else none. */
export function findWorkflow(
  workflows: readonly WorkflowDefinition[],
  workflowId: string,
): WorkflowDefinition | null {
  return workflows.find((w) => w.workflow_id === workflowId) ?? workflows[0] ?? null;
}

/** The card's name in the delete confirmation. */
export function cardTitle(typedMainTitle: string, params: GeneratorCardParams): string {
  return typedMainTitle.trim() || params.refTemplateTitle || CARD_FALLBACK_TITLE;
}

export interface CardDerived {
  requiresPersona: boolean;
  model: CatalogModelDefinition;
  tier: string;
  activeAutoLogos: ProductLogo[];
  dismissedAutoLogos: ProductLogo[];
  extraSelectedLogos: ProductLogo[];
  customLogoPaths: string[];
  /** References sent besides the logos: the reference image, and the persona photo when used. */
  refs: number;
  /** Logos that fit into the model's reference limit. */
  countedLogos: number;
  perImageCredits: number;
  totalCredits: number;
  ratioCount: number;
  typographyWarning: boolean;
}

/** Everything the card shows that follows from its parameters and the texts as typed. */
export function deriveCard(
  card: GeneratorCard,
  texts: CardTexts,
  workflows: readonly WorkflowDefinition[],
  productLogos: readonly ProductLogo[],
): CardDerived {
  const params = card.params;
  const workflow = findWorkflow(workflows, card.workflowId);
  const requiresPersona = workflow ? workflow.requires_persona : true;
  const model = resolveModel(params.modelId);
  const tier = resolveQualityTier(model, params.qualityTier);
  const customLogoPaths = list(params.customLogoPaths);
  const excluded = list(params.excludedAutoLogoIds);
  const selected = list(params.selectedLogoIds);

  const { activeAutoLogos, dismissedAutoLogos } = matchAutoLogos(
    productLogos,
    texts.mainTitle,
    texts.subTitle,
    texts.extraPrompt,
    excluded,
  );
  const activeIds = new Set(activeAutoLogos.map((logo) => logo.id));
  const byId = new Map(productLogos.map((logo) => [logo.id, logo] as const));
  const extraSelectedLogos: ProductLogo[] = [];
  for (const id of selected) {
    if (activeIds.has(id)) continue;
    const logo = byId.get(id);
    if (logo) extraSelectedLogos.push(logo);
  }

  const personaSet = requiresPersona && (params.personaImagePath ?? '').trim() !== '';
  const refs = 1 + (personaSet ? 1 : 0);
  const logoSlots = Math.max(0, model.max_ref_images - refs);
  const countedLogos = Math.min(
    logoSlots,
    activeAutoLogos.length + extraSelectedLogos.length + customLogoPaths.length,
  );
  const perImageCredits = estimateImageCredits(model.model_id, tier, refs + countedLogos);
  const ratioCount = list(params.aspectRatios).length;

  return {
    requiresPersona,
    model,
    tier,
    activeAutoLogos,
    dismissedAutoLogos,
    extraSelectedLogos,
    customLogoPaths,
    refs,
    countedLogos,
    perImageCredits,
    totalCredits: roundTo2(perImageCredits * ratioCount),
    ratioCount,
    typographyWarning:
      model.chinese_typography_warning && hasCjk(`${texts.mainTitle}${texts.subTitle}`),
  };
}

/** The persona thumbnail that is chosen, and whether the card's photo is none of the saved ones. */
export function personaChoice(
  personas: readonly Persona[],
  personaImagePath: string | null | undefined,
): { chosenId: string | null; unlistedPath: string | null } {
  const path = personaImagePath ?? '';
  if (!path.trim()) return { chosenId: null, unlistedPath: null };
  const chosen = personas.find((p) => p.localFilePath === path);
  return chosen ? { chosenId: chosen.id, unlistedPath: null } : { chosenId: null, unlistedPath: path };
}
