// View, sidebar and dialog state, and the deletion queue.
import { studioApi } from '../api/studioApi';
import type { DeleteTarget, ResultCard } from '../api/types';
import type { StudioActions, StudioGet, StudioSet } from './types';

type ViewActions = Pick<
  StudioActions,
  | 'setRailTab'
  | 'setDrawerOpen'
  | 'setSidebarCollapsed'
  | 'setSelectedTemplateGroupId'
  | 'setTemplatePickerModalGroupId'
  | 'setActiveDropTarget'
  | 'toggleCanvasMaximized'
  | 'setKieKeyModalOpen'
  | 'setSettingsModalOpen'
  | 'setTemplatePickerCardId'
  | 'setLightboxImageSrc'
  | 'requestDeleteCards'
  | 'cancelDeleteCards'
  | 'confirmDeleteCards'
>;

/** The targets without repeats of the same kind and id; a later repeat takes the first place. */
function distinctTargets(targets: readonly DeleteTarget[]): DeleteTarget[] {
  const byKey = new Map<string, DeleteTarget>();
  for (const target of targets) byKey.set(`${target.kind}\u0000${target.id}`, target);
  return [...byKey.values()];
}

function distinctIds(targets: readonly DeleteTarget[], kind: DeleteTarget['kind']): string[] {
  return [...new Set(targets.filter((t) => t.kind === kind).map((t) => t.id))];
}

export function createViewActions(set: StudioSet, get: StudioGet): ViewActions {
  return {
    setRailTab: (tab) => {
      const s = get();
      if (s.activeRailTab === tab && s.drawerOpen && !s.sidebarCollapsed) {
        set({ drawerOpen: false });
        return;
      }
      set({ activeRailTab: tab, drawerOpen: true, sidebarCollapsed: false });
      if (tab === 'history') void get().loadHistoryGallery();
    },
    setDrawerOpen: (open) => set({ drawerOpen: open }),
    setSidebarCollapsed: (collapsed) =>
      set(collapsed ? { sidebarCollapsed: true } : { sidebarCollapsed: false, drawerOpen: true }),
    setSelectedTemplateGroupId: (groupId) => set({ selectedTemplateGroupId: groupId }),
    setTemplatePickerModalGroupId: (groupId) => set({ templatePickerModalGroupId: groupId }),
    setActiveDropTarget: (target) => set({ activeDropTarget: target }),
    toggleCanvasMaximized: async (value) => {
      const next = value ?? !get().canvasMaximized;
      set({ canvasMaximized: next });
      try {
        await studioApi.setWindowFullscreen(next);
      } catch {
        // the canvas stays maximised inside the page even when the window cannot go fullscreen
      }
    },
    setKieKeyModalOpen: (open) => set({ kieKeyModalOpen: open }),
    setSettingsModalOpen: (open) => set({ settingsModalOpen: open }),
    setTemplatePickerCardId: (cardId) => set({ templatePickerCardId: cardId }),
    setLightboxImageSrc: (src) => set({ lightboxImageSrc: src }),

    requestDeleteCards: (targets) => {
      const distinct = distinctTargets(targets);
      if (distinct.length === 0) return;
      set({ pendingDeleteTargets: distinct });
    },
    cancelDeleteCards: () => set({ pendingDeleteTargets: [] }),

    // Answers the number of targets actually removed; each notice counts removals, not requests.
    confirmDeleteCards: async () => {
      const targets = get().pendingDeleteTargets;
      if (targets.length === 0) return 0;
      set({ pendingDeleteTargets: [] });
      const resultCardsBefore: ResultCard[] = get().activeProject?.resultCards ?? [];
      let removed = 0;

      const generatorIds = distinctIds(targets, 'generator');
      const removedGenerators = new Set<string>();
      for (const id of generatorIds) {
        if (await get().removeGeneratorCard(id)) removedGenerators.add(id);
      }
      removed += removedGenerators.size;
      if (removedGenerators.size === 1) {
        get().pushToast('info', '已删除生成器卡（历史成片库中的原图不会受影响）');
      } else if (removedGenerators.size > 1) {
        get().pushToast(
          'info',
          `已删除 ${removedGenerators.size} 张生成器卡（历史成片库原图不受影响）`,
        );
      }

      const generatorTargets = new Set(generatorIds);
      for (const target of targets) {
        if (target.kind !== 'result') continue;
        const noted = resultCardsBefore.find((c) => c.id === target.id);
        if (noted && generatorTargets.has(noted.generatorCardId)) {
          // it went with its generator card
          if (removedGenerators.has(noted.generatorCardId)) removed += 1;
          continue;
        }
        if (await get().removeResultCard(target.id)) removed += 1;
      }

      let removedImages = 0;
      for (const target of targets) {
        if (target.kind !== 'image') continue;
        if (await get().removeImageCard(target.id)) removedImages += 1;
      }
      removed += removedImages;
      if (removedImages === 1) {
        get().pushToast('info', '已从画布移除图片卡（不会删除电脑原图文件）');
      } else if (removedImages > 1) {
        get().pushToast('info', `已从画布移除 ${removedImages} 张图片卡（不会删除电脑原图文件）`);
      }
      return removed;
    },
  };
}
