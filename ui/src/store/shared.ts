// Small rules shared by the store's actions.
import { normalizeError } from '../api/helpers';
import type { ProjectBundle } from '../api/types';
import type { IdFlags, StudioGet } from './types';

/** Shows a failure as an error notice with its normalised message. */
export function showFailure(get: StudioGet, error: unknown): void {
  get().pushToast('error', normalizeError(error).message);
}

/** The active project when it is still the one a request was made for, else null. */
export function stillActive(get: StudioGet, projectId: string): ProjectBundle | null {
  const active = get().activeProject;
  return active && active.project.id === projectId ? active : null;
}

/** A copy of the flags with the id added. */
export function withFlag(flags: IdFlags, id: string): IdFlags {
  return { ...flags, [id]: true };
}

/** A copy of the flags without the id (the same object when the id is absent). */
export function withoutFlag(flags: IdFlags, id: string): IdFlags {
  if (!Object.hasOwn(flags, id)) return flags;
  const next = { ...flags };
  delete next[id];
  return next;
}
