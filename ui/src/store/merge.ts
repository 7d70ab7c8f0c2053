// Ordering of result-card copies from different sources (dispatch answers, retry answers and
// the card-updated events), and the project list's card counts.
import type { ProjectBundle, ProjectSummary, ResultCard } from '../api/types';
import type { IdFlags } from './types';

/** Progress order of a result card's status; both final states share the top rank. */
export function statusRank(status: string | null | undefined): number {
  switch (status) {
    case 'queued':
      return 1;
    case 'uploading':
      return 2;
    case 'generating':
      return 3;
    case 'succeeded':
    case 'failed':
      return 4;
    default:
      return 0;
  }
}

/**
 * Whether an incoming copy of a result card replaces the held one: a newer attempt wins; within
 * an attempt a higher revision wins when both copies carry one; then the further status; then
 * the later (or equal) update time.
 */
export function shouldReplaceResultCard(
  held: ResultCard | null | undefined,
  incoming: ResultCard,
): boolean {
  if (!held) return true;
  if (incoming.attemptSeq !== held.attemptSeq) return incoming.attemptSeq > held.attemptSeq;
  const heldRevision = held.revision ?? 0;
  const incomingRevision = incoming.revision ?? 0;
  if (heldRevision > 0 && incomingRevision > 0 && heldRevision !== incomingRevision) {
    return incomingRevision > heldRevision;
  }
  const heldRank = statusRank(held.status);
  const incomingRank = statusRank(incoming.status);
  if (heldRank !== incomingRank) return incomingRank > heldRank;
  return incoming.updatedAt >= held.updatedAt;
}

/**
 * Merges incoming result cards into a held list. Cards that are tombstoned (by their own id or
 * their generator card's id) never enter; held cards are never removed. A replaced card keeps
 * its place, a new card goes to the end.
 */
export function mergeResultCards(
  held: readonly ResultCard[],
  incoming: readonly ResultCard[],
  deletedResultCardIds: IdFlags = {},
  deletedGeneratorCardIds: IdFlags = {},
): ResultCard[] {
  const byId = new Map<string, ResultCard>();
  for (const card of held) byId.set(card.id, card);
  for (const card of incoming) {
    if (Object.hasOwn(deletedResultCardIds, card.id)) continue;
    if (Object.hasOwn(deletedGeneratorCardIds, card.generatorCardId)) continue;
    if (shouldReplaceResultCard(byId.get(card.id), card)) byId.set(card.id, card);
  }
  return [...byId.values()];
}

/** The project list with the bundle's entry given the bundle's current card counts. */
export function withProjectCounts(
  projects: readonly ProjectSummary[],
  bundle: ProjectBundle,
): ProjectSummary[] {
  const generatorCount = bundle.generatorCards.length;
  const resultCount = bundle.resultCards.length;
  return projects.map((p) =>
    p.id === bundle.project.id ? { ...p, generatorCount, resultCount } : p,
  );
}
