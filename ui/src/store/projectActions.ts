// Projects and canvas layout. Loads that may replace the open project follow the project-load
// counter: an answer is applied only while the counter still has the value its request set.
import { studioApi } from '../api/studioApi';
import type { ProjectBundle } from '../api/types';
import { withProjectCounts } from './merge';
import { currentProjectLoadCounter, raiseProjectLoadCounter } from './runtime';
import { showFailure, stillActive } from './shared';
import type { StudioActions, StudioGet, StudioSet } from './types';

type ProjectActions = Pick<
  StudioActions,
  | 'switchProject'
  | 'createNewProject'
  | 'renameProject'
  | 'deleteProject'
  | 'autoArrangeActiveProject'
  | 'persistLayout'
>;

function withPositions<T extends { id: string; posX: number; posY: number }>(
  cards: T[],
  positions: ReadonlyMap<string, { posX: number; posY: number }>,
): T[] {
  return cards.map((card) => {
    const at = positions.get(card.id);
    return at ? { ...card, posX: at.posX, posY: at.posY } : card;
  });
}

export function createProjectActions(set: StudioSet, get: StudioGet): ProjectActions {
  return {
    switchProject: async (projectId) => {
      const token = raiseProjectLoadCounter();
      try {
        const bundle = await studioApi.loadProject(projectId);
        if (token !== currentProjectLoadCounter()) return;
        set((s) => ({ activeProject: bundle, projects: withProjectCounts(s.projects, bundle) }));
      } catch (error) {
        showFailure(get, error);
      }
    },

    createNewProject: async (name) => {
      const token = raiseProjectLoadCounter();
      try {
        const bundle = await studioApi.createProject(name);
        const projects = await studioApi.listProjects();
        if (token !== currentProjectLoadCounter()) {
          set({ projects });
          return;
        }
        set({ projects, activeProject: bundle });
        get().pushToast('success', `已创建画布工程「${bundle.project.name}」`);
      } catch (error) {
        showFailure(get, error);
      }
    },

    renameProject: async (projectId, name) => {
      if (name.trim() === '') return;
      try {
        const summary = await studioApi.renameProject(projectId, name);
        set((s) => ({
          projects: s.projects.map((p) => (p.id === summary.id ? summary : p)),
          activeProject:
            s.activeProject && s.activeProject.project.id === summary.id
              ? { ...s.activeProject, project: summary }
              : s.activeProject,
        }));
      } catch (error) {
        showFailure(get, error);
      }
    },

    deleteProject: async (projectId) => {
      const deletedWasActive = get().activeProject?.project.id === projectId;
      const token = deletedWasActive ? raiseProjectLoadCounter() : currentProjectLoadCounter();
      try {
        const remaining = await studioApi.deleteProject(projectId);
        const active = get().activeProject;
        const needsReplacement =
          !active ||
          active.project.id === projectId ||
          !remaining.some((p) => p.id === active.project.id);
        if (needsReplacement && remaining.length > 0) {
          const loadToken = deletedWasActive ? token : raiseProjectLoadCounter();
          let loaded: ProjectBundle;
          try {
            loaded = await studioApi.loadProject(remaining[0].id);
          } catch (error) {
            // The project is gone in the back end: the list must not keep offering it.
            set({ projects: remaining });
            throw error;
          }
          if (loadToken === currentProjectLoadCounter()) {
            set({ projects: remaining, activeProject: loaded });
          } else {
            set({ projects: remaining });
          }
        } else {
          set({ projects: remaining });
        }
        get().pushToast('info', '已移除画布工程（历史成片库原图已安全保留）');
      } catch (error) {
        showFailure(get, error);
      }
    },

    autoArrangeActiveProject: async () => {
      const active = get().activeProject;
      if (!active) return;
      const projectId = active.project.id;
      try {
        const bundle = await studioApi.autoArrangeProject(projectId);
        if (stillActive(get, projectId)) set({ activeProject: bundle });
        get().pushToast('success', '已自动整理画布节点排版');
      } catch (error) {
        showFailure(get, error);
      }
    },

    persistLayout: async (projectId, viewport, positions) => {
      const active = stillActive(get, projectId);
      if (active) {
        const byId = new Map(positions.map((p) => [p.id, { posX: p.posX, posY: p.posY }]));
        set({
          activeProject: {
            ...active,
            viewport: viewport ?? active.viewport,
            generatorCards: withPositions(active.generatorCards, byId),
            resultCards: withPositions(active.resultCards, byId),
            imageCards: withPositions(active.imageCards, byId),
          },
        });
      }
      try {
        await studioApi.saveCanvasLayout(projectId, viewport, positions);
      } catch (error) {
        showFailure(get, error);
      }
    },
  };
}
