// Small card records for the canvas's unit tests (every key present, as the back end sends them).
import type {
  CanvasImageCard,
  GenerationBatch,
  GeneratorCard,
  GeneratorCardParams,
  ProjectBundle,
  ResultCard,
} from '../../../src/api/types';

export const PROJECT_ID = 'proj_t';

export function params(patch: Partial<GeneratorCardParams> = {}): GeneratorCardParams {
  return {
    refImageSource: '',
    refTemplateTitle: null,
    personaImagePath: null,
    faceMode: 'keep_pose_swap_face',
    titleMode: 'ai_headline',
    mainTitle: '',
    subTitle: '',
    extraPrompt: '',
    customLogoPaths: [],
    excludedAutoLogoIds: [],
    selectedLogoIds: [],
    titleStyle: 'follow_template',
    subjectPopFx: 'keep_original',
    replaceBgEnabled: false,
    replaceBgMode: 'prompt',
    bgImagePath: null,
    bgPromptText: '',
    modelId: 'gpt-image-2-6/sunburst-image-to-image',
    qualityTier: '2K',
    aspectRatios: ['3:4'],
    ...patch,
  };
}

export function generator(id: string, patch: Partial<GeneratorCard> = {}): GeneratorCard {
  return {
    id,
    projectId: PROJECT_ID,
    workflowId: 'viral_cover_recreate_v1',
    sourceResultCardId: null,
    posX: 0,
    posY: 0,
    params: params(),
    createdAt: 1,
    updatedAt: 1,
    ...patch,
  };
}

export function result(id: string, generatorCardId: string, patch: Partial<ResultCard> = {}): ResultCard {
  return {
    id,
    jobId: `job_${id}`,
    projectId: PROJECT_ID,
    batchId: 'batch_1',
    batchIndex: 1,
    generatorCardId,
    aspectRatio: '3:4',
    titleSnapshot: '春季新品',
    posX: 500,
    posY: 0,
    attemptSeq: 1,
    revision: 1,
    status: 'generating',
    taskId: null,
    historyCoverId: null,
    localFilePath: null,
    exportWarning: null,
    errorCode: null,
    errorMessage: null,
    createdAt: 1,
    updatedAt: 1,
    ...patch,
  };
}

export function image(id: string, patch: Partial<CanvasImageCard> = {}): CanvasImageCard {
  return {
    id,
    projectId: PROJECT_ID,
    title: '本地参考图',
    aspectRatio: '3:4',
    naturalWidth: 600,
    naturalHeight: 800,
    localFilePath: '/data/canvas/a.png',
    posX: -400,
    posY: 0,
    createdAt: 1,
    updatedAt: 1,
    ...patch,
  };
}

export function batch(id: string, generatorCardId: string, boundModel: string): GenerationBatch {
  return {
    id,
    projectId: PROJECT_ID,
    generatorCardId,
    workflowId: 'viral_cover_recreate_v1',
    requiresPersona: false,
    batchIndex: 1,
    qualityTier: '2K',
    boundModel,
    resolution: '2K',
    promptSnapshot: '',
    paramsSnapshot: params(),
    createdAt: 1,
  };
}

export function bundle(patch: Partial<ProjectBundle> = {}): ProjectBundle {
  return {
    project: { id: PROJECT_ID, name: 'p', generatorCount: 0, resultCount: 0, createdAt: 1, updatedAt: 1 },
    viewport: { x: 0, y: 0, zoom: 1 },
    generatorCards: [],
    batches: [],
    resultCards: [],
    imageCards: [],
    ...patch,
  };
}
