// Generator, result and image cards of the open project. Answers that add or replace cards are
// applied only while the project they were asked for is still the open one.
import { studioApi } from '../api/studioApi';
import { DEFAULT_MODEL_ID, fileNameWithoutExtension, normalizeError } from '../api/helpers';
import type {
  CanvasImageCard,
  GeneratorCard,
  GeneratorCardParams,
  ProjectBundle,
  TemplateItem,
} from '../api/types';
import { mergeResultCards, withProjectCounts } from './merge';
import { showFailure, stillActive, withFlag, withoutFlag } from './shared';
import type { CanvasPoint, StudioActions, StudioGet, StudioSet, StudioState } from './types';

export const DEFAULT_WORKFLOW_ID = 'viral_cover_recreate_v1';
export const NEW_CARD_MODEL_ID = DEFAULT_MODEL_ID;
/** Horizontal step between image cards made from several files dropped at one point. */
export const IMAGE_CARD_STEP_X = 312;

type CardActions = Pick<
  StudioActions,
  | 'spawnCardFromTemplate'
  | 'spawnBlankCard'
  | 'applyTemplateToCard'
  | 'saveGeneratorCard'
  | 'removeGeneratorCard'
  | 'removeResultCard'
  | 'promoteResultToNewCard'
  | 'addImageCardsFromPaths'
  | 'addImageCardsFromFiles'
  | 'applyDroppedImageToGeneratorSlot'
  | 'removeImageCard'
  | 'promoteImageCardToNewCard'
  | 'triggerBatchGeneration'
  | 'retrySingleResultCard'
>;

/** The settings a new generator card starts with; the back end gives the other keys defaults. */
export type InitialCardParams = Pick<
  GeneratorCardParams,
  | 'refImageSource'
  | 'refTemplateTitle'
  | 'personaImagePath'
  | 'faceMode'
  | 'titleMode'
  | 'mainTitle'
  | 'subTitle'
  | 'extraPrompt'
  | 'customLogoPaths'
  | 'titleStyle'
  | 'subjectPopFx'
  | 'modelId'
  | 'qualityTier'
  | 'aspectRatios'
>;

function defaultPersonaPath(s: StudioState): string | null {
  return s.personas.find((p) => p.isDefault)?.localFilePath ?? null;
}

/** What a new card takes from its template (or the blank values); the rest is the same for every new card. */
type NewCardSource = Pick<
  InitialCardParams,
  'refImageSource' | 'refTemplateTitle' | 'mainTitle' | 'subTitle' | 'subjectPopFx' | 'aspectRatios'
>;

function newCardParams(s: StudioState, source: NewCardSource): InitialCardParams {
  return {
    personaImagePath: defaultPersonaPath(s),
    faceMode: 'keep_pose_swap_face',
    titleMode: 'ai_headline',
    extraPrompt: '',
    customLogoPaths: [],
    titleStyle: 'follow_template',
    modelId: NEW_CARD_MODEL_ID,
    qualityTier: '2K',
    ...source,
  };
}

export function templateCardParams(s: StudioState, template: TemplateItem): InitialCardParams {
  const { preferredRatios, hasCustomizedRatios } = s.settings;
  return newCardParams(s, {
    refImageSource: template.localAssetPath,
    refTemplateTitle: template.title,
    mainTitle: template.exampleMainTitle,
    subTitle: template.exampleSubTitle || '',
    subjectPopFx: template.defaultPopFx || 'keep_original',
    aspectRatios:
      hasCustomizedRatios && preferredRatios.length > 0
        ? [...preferredRatios]
        : [template.nativeAspectRatio],
  });
}

export function blankCardParams(s: StudioState): InitialCardParams {
  const { preferredRatios } = s.settings;
  return newCardParams(s, {
    refImageSource: '',
    refTemplateTitle: null,
    mainTitle: '',
    subTitle: '',
    subjectPopFx: 'keep_original',
    aspectRatios: preferredRatios.length > 0 ? [...preferredRatios] : ['3:4'],
  });
}

function appendGeneratorCard(set: StudioSet, get: StudioGet, projectId: string, card: GeneratorCard) {
  const active = stillActive(get, projectId);
  if (!active) return;
  const activeProject: ProjectBundle = { ...active, generatorCards: [...active.generatorCards, card] };
  set((s) => ({ activeProject, projects: withProjectCounts(s.projects, activeProject) }));
}

/** A new generator card made by the back end from another card, added when its project is still open. */
async function promoteToNewCard(
  set: StudioSet,
  get: StudioGet,
  promote: () => Promise<GeneratorCard>,
  notice: string,
): Promise<void> {
  const projectId = get().activeProject?.project.id ?? null;
  try {
    const card = await promote();
    if (projectId !== null) appendGeneratorCard(set, get, projectId, card);
    get().pushToast('success', notice);
  } catch (error) {
    showFailure(get, error);
  }
}

type TombstoneKey = 'deletedGeneratorCardIds' | 'deletedResultCardIds';

// A card deletion. The card's id is flagged before the command is sent, so that no event
// arriving meanwhile brings the card back; a refusal takes the flag back. Once the back end has
// deleted it, the open project drops what `prune` removes.
async function removeTombstonedCard(
  set: StudioSet,
  get: StudioGet,
  key: TombstoneKey,
  id: string,
  remove: () => Promise<unknown>,
  prune: (active: ProjectBundle) => ProjectBundle,
): Promise<boolean> {
  const flag = (on: boolean) =>
    set((s) => ({ [key]: on ? withFlag(s[key], id) : withoutFlag(s[key], id) }) as Pick<StudioState, TombstoneKey>);
  flag(true);
  try {
    await remove();
  } catch (error) {
    flag(false);
    showFailure(get, error);
    return false;
  }
  set((s) => {
    if (!s.activeProject) return s;
    const activeProject = prune(s.activeProject);
    return { activeProject, projects: withProjectCounts(s.projects, activeProject) };
  });
  return true;
}

function appendImageCards(set: StudioSet, get: StudioGet, projectId: string, cards: CanvasImageCard[]) {
  const active = stillActive(get, projectId);
  if (!active || cards.length === 0) return;
  set({ activeProject: { ...active, imageCards: [...active.imageCards, ...cards] } });
}

function announcePlacedImages(get: StudioGet, cards: CanvasImageCard[]) {
  if (cards.length === 1) {
    get().pushToast('success', `已将图片「${cards[0].title}」放入无限画布`);
  } else if (cards.length > 1) {
    get().pushToast('success', `已将 ${cards.length} 张图片放入无限画布`);
  }
}

export function createCardActions(set: StudioSet, get: StudioGet): CardActions {
  // The save behind `saveGeneratorCard`, answering whether the command succeeded.
  const saveCard = async (
    cardId: string,
    workflowId: string,
    params: GeneratorCardParams,
    mark: boolean,
  ): Promise<boolean> => {
    set((s) => {
      const next: Partial<StudioState> = {};
      const active = s.activeProject;
      if (active && active.generatorCards.some((c) => c.id === cardId)) {
        next.activeProject = {
          ...active,
          generatorCards: active.generatorCards.map((c) =>
            c.id === cardId ? { ...c, workflowId, params } : c,
          ),
        };
      }
      if (mark && params.aspectRatios.length > 0) {
        next.settings = {
          ...s.settings,
          preferredRatios: [...params.aspectRatios],
          hasCustomizedRatios: true,
        };
      }
      return next;
    });
    try {
      await studioApi.updateGeneratorCard(cardId, workflowId, params, mark);
      return true;
    } catch (error) {
      showFailure(get, error);
      return false;
    }
  };

  // A new generator card in the open project: at the point, or where the back end places it.
  const createCard = async (
    workflowId: string,
    point: CanvasPoint | null | undefined,
    initialParams: (s: StudioState) => InitialCardParams,
  ) => {
    const active = get().activeProject;
    if (!active) return;
    const projectId = active.project.id;
    try {
      const card = await studioApi.createGeneratorCard(
        projectId,
        workflowId,
        point ? point.x : null,
        point ? point.y : null,
        initialParams(get()),
      );
      appendGeneratorCard(set, get, projectId, card);
    } catch (error) {
      showFailure(get, error);
    }
  };

  const findActiveGenerator = (cardId: string): GeneratorCard | null =>
    get().activeProject?.generatorCards.find((c) => c.id === cardId) ?? null;

  return {
    spawnCardFromTemplate: (template, point) =>
      createCard(template.recommendedWorkflowId, point, (s) => templateCardParams(s, template)),

    spawnBlankCard: (workflowId = DEFAULT_WORKFLOW_ID) => createCard(workflowId, null, blankCardParams),

    applyTemplateToCard: async (cardId, template) => {
      const card = findActiveGenerator(cardId);
      if (!card) return;
      const { params } = card;
      await saveCard(
        cardId,
        card.workflowId,
        {
          ...params,
          refImageSource: template.localAssetPath,
          refTemplateTitle: template.title,
          mainTitle: params.mainTitle.trim() !== '' ? params.mainTitle : template.exampleMainTitle,
          subTitle: params.subTitle.trim() !== '' ? params.subTitle : template.exampleSubTitle || '',
        },
        false,
      );
      set({ templatePickerCardId: null });
    },

    saveGeneratorCard: async (cardId, workflowId, params, markRatiosCustomized = false) => {
      await saveCard(cardId, workflowId, params, markRatiosCustomized);
    },

    removeGeneratorCard: (cardId) =>
      removeTombstonedCard(
        set,
        get,
        'deletedGeneratorCardIds',
        cardId,
        () => studioApi.deleteGeneratorCard(cardId),
        (active) => ({
          ...active,
          generatorCards: active.generatorCards.filter((c) => c.id !== cardId),
          resultCards: active.resultCards.filter((c) => c.generatorCardId !== cardId),
        }),
      ),

    removeResultCard: async (resultCardId) => {
      const removed = await removeTombstonedCard(
        set,
        get,
        'deletedResultCardIds',
        resultCardId,
        () => studioApi.deleteResultCard(resultCardId),
        (active) => ({ ...active, resultCards: active.resultCards.filter((c) => c.id !== resultCardId) }),
      );
      if (removed) get().pushToast('info', '已从当前画布移除结果卡（原图仍保留在历史成片库）');
      return removed;
    },

    promoteResultToNewCard: (resultCardId) =>
      promoteToNewCard(set, get, () => studioApi.promoteResultCard(resultCardId), '已基于该结果图向右派生精修生成器卡'),

    addImageCardsFromPaths: async (paths, point) => {
      const active = get().activeProject;
      if (!active || paths.length === 0) return false;
      const projectId = active.project.id;
      try {
        const cards = await studioApi.createCanvasImageCardsFromPaths(
          projectId,
          paths,
          point ? point.x : null,
          point ? point.y : null,
        );
        if (cards.length === 0) return false;
        appendImageCards(set, get, projectId, cards);
        announcePlacedImages(get, cards);
        return true;
      } catch (error) {
        showFailure(get, error);
        return false;
      }
    },

    addImageCardsFromFiles: async (files, point) => {
      const active = get().activeProject;
      if (!active || files.length === 0) return false;
      const projectId = active.project.id;
      const created: CanvasImageCard[] = [];
      for (const [i, file] of files.entries()) {
        try {
          created.push(
            await studioApi.createCanvasImageCardFromFile(
              projectId,
              file,
              point ? point.x + IMAGE_CARD_STEP_X * i : null,
              point ? point.y : null,
            ),
          );
        } catch (error) {
          showFailure(get, error);
        }
      }
      appendImageCards(set, get, projectId, created);
      announcePlacedImages(get, created);
      return created.length > 0;
    },

    applyDroppedImageToGeneratorSlot: async (cardId, slot, source) => {
      if (!findActiveGenerator(cardId)) return false;
      let storedPath: string;
      let title: string;
      try {
        if (source.kind === 'path') {
          const imported = await studioApi.importDroppedAdHocImageFromPath(source.path);
          storedPath = imported.localFilePath;
          title = imported.title;
        } else {
          storedPath = await studioApi.importClipboardBlob(source.file);
          title = fileNameWithoutExtension(source.file.name).trim() || '拖入参考图';
        }
      } catch (error) {
        showFailure(get, error);
        return false;
      }
      const card = findActiveGenerator(cardId);
      if (!card) return false;
      const params: GeneratorCardParams =
        slot === 'persona'
          ? { ...card.params, personaImagePath: storedPath }
          : { ...card.params, refImageSource: storedPath, refTemplateTitle: title };
      if (!(await saveCard(cardId, card.workflowId, params, false))) return false;
      get().pushToast(
        'success',
        slot === 'persona'
          ? `已将「${title}」设为该卡片的出镜人像`
          : `已将该卡片的参考封面替换为「${title}」`,
      );
      return true;
    },

    removeImageCard: async (imageCardId) => {
      try {
        await studioApi.deleteCanvasImageCard(imageCardId);
      } catch (error) {
        showFailure(get, error);
        return false;
      }
      set((s) =>
        s.activeProject
          ? {
              activeProject: {
                ...s.activeProject,
                imageCards: s.activeProject.imageCards.filter((c) => c.id !== imageCardId),
              },
            }
          : s,
      );
      return true;
    },

    promoteImageCardToNewCard: (imageCardId) =>
      promoteToNewCard(set, get, () => studioApi.promoteImageCard(imageCardId), '已基于该图片向右创建封面生成器卡'),

    triggerBatchGeneration: async (generatorCardId, workflowId, params) => {
      const s = get();
      if (Object.hasOwn(s.submittingCardIds, generatorCardId)) return;
      if (!s.apiKey.configured) {
        set({ kieKeyModalOpen: true });
        return;
      }
      if (!s.activeProject) return;
      const projectId = s.activeProject.project.id;
      set((st) => ({ submittingCardIds: withFlag(st.submittingCardIds, generatorCardId) }));
      try {
        const answer = await studioApi.dispatchBatch(generatorCardId, workflowId, params);
        set((st) => {
          const next: Partial<StudioState> = {};
          if (params.aspectRatios.length > 0) {
            next.settings = {
              ...st.settings,
              preferredRatios: [...params.aspectRatios],
              hasCustomizedRatios: true,
            };
          }
          const active = st.activeProject;
          if (active && active.project.id === projectId) {
            const activeProject: ProjectBundle = {
              ...active,
              generatorCards: active.generatorCards.map((c) =>
                c.id === generatorCardId ? { ...c, workflowId, params } : c,
              ),
              batches: [...active.batches, answer.batch],
              resultCards: mergeResultCards(
                active.resultCards,
                answer.resultCards,
                st.deletedResultCardIds,
                st.deletedGeneratorCardIds,
              ),
            };
            next.activeProject = activeProject;
            next.projects = withProjectCounts(st.projects, activeProject);
          }
          return next;
        });
        get().pushToast(
          'info',
          `已并发提交 ${answer.resultCards.length} 个尺寸生图任务（${params.qualityTier}）`,
        );
      } catch (error) {
        if (normalizeError(error).code === 'API_KEY_MISSING') set({ kieKeyModalOpen: true });
        showFailure(get, error);
      } finally {
        set((st) => ({ submittingCardIds: withoutFlag(st.submittingCardIds, generatorCardId) }));
      }
    },

    retrySingleResultCard: async (resultCardId) => {
      if (Object.hasOwn(get().retryingCardIds, resultCardId)) return;
      set((s) => ({ retryingCardIds: withFlag(s.retryingCardIds, resultCardId) }));
      try {
        const card = await studioApi.retryResultCard(resultCardId);
        get().applyIncomingResultCardUpdate(card);
        get().pushToast('info', `正在重试 ${card.aspectRatio} 尺寸任务…`);
      } catch (error) {
        showFailure(get, error);
      } finally {
        set((s) => ({ retryingCardIds: withoutFlag(s.retryingCardIds, resultCardId) }));
      }
    },
  };
}
