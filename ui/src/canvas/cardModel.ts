// Small rules of the result and image cards, kept apart from the components so that they can be
// tested as tables.
import type { GeneratorCard, ProjectBundle, ResultCard } from '../api/types';

/** "{titleSnapshot} ({aspectRatio} · 第{batchIndex}批)", with "结果卡" for an empty title. */
export function resultCardLabel(card: Pick<ResultCard, 'titleSnapshot' | 'aspectRatio' | 'batchIndex'>): string {
  const title = card.titleSnapshot ? card.titleSnapshot : '结果卡';
  return `${title} (${card.aspectRatio} · 第${card.batchIndex}批)`;
}

/** The image card's label: its title trimmed, else "本地图片卡". */
export function imageCardLabel(title: string | null | undefined): string {
  const trimmed = (title ?? '').trim();
  return trimmed ? trimmed : '本地图片卡';
}

/** The CSS aspect ratio of a result card's image box; any ratio but the four gives 3 / 4. */
export function resultBoxAspect(ratio: string): string {
  switch (ratio) {
    case '16:9':
      return '16 / 9';
    case '4:3':
      return '4 / 3';
    case '9:16':
      return '9 / 16';
    default:
      return '3 / 4';
  }
}

interface ModelLookup {
  batchModels: Map<string, string>;
  generatorModels: Map<string, string>;
}

// The lookups depend only on the two lists, so they are built once per list identity: every
// result card on the canvas asks for its model on each store change.
const batchCache = new WeakMap<ProjectBundle['batches'], Map<string, string>>();
const generatorCache = new WeakMap<GeneratorCard[], Map<string, string>>();

function lookupFor(bundle: ProjectBundle): ModelLookup {
  let batchModels = batchCache.get(bundle.batches);
  if (!batchModels) {
    batchModels = new Map();
    for (const batch of bundle.batches) batchModels.set(batch.id, batch.boundModel);
    batchCache.set(bundle.batches, batchModels);
  }
  let generatorModels = generatorCache.get(bundle.generatorCards);
  if (!generatorModels) {
    generatorModels = new Map();
    for (const card of bundle.generatorCards) generatorModels.set(card.id, card.params?.modelId ?? '');
    generatorCache.set(bundle.generatorCards, generatorModels);
  }
  return { batchModels, generatorModels };
}

/**
 * The model id a result card was (or is being) made with: its batch's bound model, else the
 * model of its generator card's parameters, else null (the default model).
 */
export function resultModelId(
  bundle: ProjectBundle | null,
  batchId: string,
  generatorCardId: string,
): string | null {
  if (!bundle) return null;
  const { batchModels, generatorModels } = lookupFor(bundle);
  const bound = batchModels.get(batchId);
  if (bound) return bound;
  const fromCard = generatorModels.get(generatorCardId);
  return fromCard ? fromCard : null;
}
