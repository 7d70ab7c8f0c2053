// Start-up, notices and the two generation events.
import { isDesktop, studioApi } from '../api/studioApi';
import { loadBuiltinCatalogs, normalizeError } from '../api/helpers';
import type { HistoryCoverAddedPayload, ResultCard, ToastMessage } from '../api/types';
import { mergeResultCards, shouldReplaceResultCard, withProjectCounts } from './merge';
import {
  beginStartupRun,
  getPendingStartup,
  holdUnsubscriber,
  isLatestStartupRun,
  releaseUnsubscribers,
  setPendingStartup,
} from './runtime';
import { applyTheme } from './theme';
import type { StudioActions, StudioGet, StudioSet } from './types';

export const TOAST_LIFETIME_MS = 4500;
export const TOASTS_HELD = 4;
export const SILENT_UPDATE_CHECK_DELAY_MS = 3000;

function makeToastId(): string {
  return `${Date.now()}_${Math.random().toString(36).slice(2, 6)}`;
}

function isTombstoned(get: StudioGet, card: ResultCard): boolean {
  const s = get();
  return (
    Object.hasOwn(s.deletedResultCardIds, card.id) ||
    Object.hasOwn(s.deletedGeneratorCardIds, card.generatorCardId)
  );
}

/**
 * One start-up run. Both event subscriptions are made before anything is read; what they deliver
 * until the bootstrap payload is applied is buffered and merged (cards) or replayed (history).
 */
async function runStartup(set: StudioSet, get: StudioGet, run: number): Promise<void> {
  set({ initError: null });
  const cardBuffer: ResultCard[] = [];
  const historyBuffer: HistoryCoverAddedPayload[] = [];
  let live = false;
  releaseUnsubscribers();
  // A run overtaken by a forced one ends the subscriptions it made and applies nothing.
  const own: Array<() => void> = [];
  const superseded = (): boolean => {
    if (isLatestStartupRun(run)) return false;
    for (const stop of own) stop();
    return true;
  };
  const keep = (stop: () => void): void => {
    let stopped = false;
    const stopOnce = (): void => {
      if (stopped) return;
      stopped = true;
      stop();
    };
    own.push(stopOnce);
    if (isLatestStartupRun(run)) holdUnsubscriber(stopOnce);
  };

  try {
    keep(
      await studioApi.onResultCardUpdated((card: ResultCard) => {
        if (live) get().applyIncomingResultCardUpdate(card);
        else cardBuffer.push(card);
      }),
    );
    if (superseded()) return;
    keep(
      await studioApi.onHistoryCoverAdded((payload: HistoryCoverAddedPayload) => {
        if (live) get().applyIncomingHistoryCoverAdded(payload);
        else historyBuffer.push(payload);
      }),
    );
    if (superseded()) return;

    const workflows = await loadBuiltinCatalogs();
    if (superseded()) return;
    const payload = await studioApi.bootstrap();
    if (superseded()) return;

    applyTheme(payload.settings.theme);

    let project = payload.activeProject;
    if (cardBuffer.length > 0) {
      const s = get();
      const ofProject = cardBuffer.filter((card) => card.projectId === project.project.id);
      project = {
        ...project,
        resultCards: mergeResultCards(
          project.resultCards,
          ofProject,
          s.deletedResultCardIds,
          s.deletedGeneratorCardIds,
        ),
      };
    }

    live = true;
    set({
      ready: true,
      initError: null,
      workflows,
      templateGroups: payload.templateLibrary.groups,
      templates: payload.templateLibrary.templates,
      productLogos: payload.productLogos,
      apiKey: payload.apiKey,
      settings: payload.settings,
      projects: withProjectCounts(payload.projects, project),
      activeProject: project,
      personas: payload.personas,
      deletedResultCardIds: {},
      deletedGeneratorCardIds: {},
      notifiedHistoryCoverIds: {},
    });

    for (const announced of historyBuffer) get().applyIncomingHistoryCoverAdded(announced);

    const version = await studioApi.getAppVersion();
    if (superseded()) return;
    set({ appVersion: version });

    if (isDesktop()) {
      setTimeout(() => {
        void get().checkForUpdates(true);
      }, SILENT_UPDATE_CHECK_DELAY_MS);
    }
  } catch (error) {
    live = false;
    if (!isLatestStartupRun(run)) {
      for (const stop of own) stop();
      return;
    }
    releaseUnsubscribers();
    set({ initError: normalizeError(error).message, ready: false });
  }
}

type CoreActions = Pick<
  StudioActions,
  | 'initStudio'
  | 'pushToast'
  | 'dismissToast'
  | 'applyIncomingResultCardUpdate'
  | 'applyIncomingHistoryCoverAdded'
>;

export function createCoreActions(set: StudioSet, get: StudioGet): CoreActions {
  return {
    initStudio: (force = false) => {
      const pending = getPendingStartup();
      if (pending && !force) return pending;
      const run = runStartup(set, get, beginStartupRun());
      setPendingStartup(run);
      void run.then(() => {
        if (getPendingStartup() === run) setPendingStartup(null);
      });
      return run;
    },

    pushToast: (kind, text) => {
      const toast: ToastMessage = { id: makeToastId(), kind, text };
      set((s) => ({ toasts: [...s.toasts.slice(-(TOASTS_HELD - 1)), toast] }));
      setTimeout(() => get().dismissToast(toast.id), TOAST_LIFETIME_MS);
    },

    dismissToast: (id) => {
      if (!get().toasts.some((t) => t.id === id)) return;
      set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
    },

    applyIncomingResultCardUpdate: (card) => {
      if (isTombstoned(get, card)) return;
      set((s) => {
        const active = s.activeProject;
        if (!active || active.project.id !== card.projectId) return s;
        if (
          Object.hasOwn(s.deletedResultCardIds, card.id) ||
          Object.hasOwn(s.deletedGeneratorCardIds, card.generatorCardId)
        ) {
          return s;
        }
        const held = active.resultCards.find((c) => c.id === card.id);
        if (!shouldReplaceResultCard(held, card)) return s;
        const resultCards = mergeResultCards(
          active.resultCards,
          [card],
          s.deletedResultCardIds,
          s.deletedGeneratorCardIds,
        );
        const activeProject = { ...active, resultCards };
        return { activeProject, projects: withProjectCounts(s.projects, activeProject) };
      });
    },

    applyIncomingHistoryCoverAdded: (payload) => {
      const { cover } = payload;
      const announcedBefore = Object.hasOwn(get().notifiedHistoryCoverIds, cover.id);
      const warning = payload.exportWarning || cover.exportWarning || null;
      set((s) => ({
        notifiedHistoryCoverIds: { ...s.notifiedHistoryCoverIds, [cover.id]: true },
        historyCovers: s.historyCovers.some((h) => h.id === cover.id)
          ? s.historyCovers
          : [cover, ...s.historyCovers],
      }));
      if (!announcedBefore && warning) get().pushToast('error', warning);
      if (get().activeRailTab === 'history') void get().loadHistoryGallery();
    },
  };
}
