// Whole records as the back end sends them (every key present), for the unit tests. Each
// factory takes the id and only the keys a test cares about; the rest are plain values.
import type {
  CanvasImageCard,
  GenerationBatch,
  GeneratorCard,
  GeneratorCardParams,
  HistoryCover,
  Persona,
  ProductLogo,
  ProjectBundle,
  ProjectSummary,
  ResultCard,
  TemplateGroup,
  TemplateItem,
} from '../../src/api/types';

export function cardParams(patch: Partial<GeneratorCardParams> = {}): GeneratorCardParams {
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
    replaceBgMode: 'none',
    bgImagePath: null,
    bgPromptText: '',
    modelId: 'gpt-image-2-6/sunburst-image-to-image',
    qualityTier: '2K',
    aspectRatios: ['3:4'],
    ...patch,
  };
}

export function generatorCard(id: string, patch: Partial<GeneratorCard> = {}): GeneratorCard {
  return {
    id,
    projectId: 'p1',
    workflowId: 'viral_cover_recreate_v1',
    sourceResultCardId: null,
    posX: 0,
    posY: 0,
    params: cardParams(),
    createdAt: 1,
    updatedAt: 1,
    ...patch,
  };
}

export function resultCard(id: string, patch: Partial<ResultCard> = {}): ResultCard {
  return {
    id,
    jobId: `job_${id}`,
    projectId: 'p1',
    batchId: 'b1',
    batchIndex: 1,
    generatorCardId: 'g1',
    aspectRatio: '3:4',
    titleSnapshot: '',
    posX: 0,
    posY: 0,
    attemptSeq: 1,
    revision: 1,
    status: 'queued',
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

export function imageCard(id: string, patch: Partial<CanvasImageCard> = {}): CanvasImageCard {
  return {
    id,
    projectId: 'p1',
    title: '本地参考图',
    aspectRatio: '3:4',
    naturalWidth: 600,
    naturalHeight: 800,
    localFilePath: `/data/canvas/${id}.png`,
    posX: -400,
    posY: 0,
    createdAt: 1,
    updatedAt: 1,
    ...patch,
  };
}

export function generationBatch(id: string, patch: Partial<GenerationBatch> = {}): GenerationBatch {
  return {
    id,
    projectId: 'p1',
    generatorCardId: 'g1',
    workflowId: 'viral_cover_recreate_v1',
    requiresPersona: false,
    batchIndex: 1,
    qualityTier: '2K',
    boundModel: 'm',
    resolution: '2K',
    promptSnapshot: '',
    paramsSnapshot: cardParams(),
    createdAt: 1,
    ...patch,
  };
}

export function projectSummary(id: string, patch: Partial<ProjectSummary> = {}): ProjectSummary {
  return { id, name: id, generatorCount: 0, resultCount: 0, createdAt: 1, updatedAt: 1, ...patch };
}

export function projectBundle(project: ProjectSummary, content: Partial<Omit<ProjectBundle, 'project'>> = {}): ProjectBundle {
  return {
    project,
    viewport: { x: 0, y: 0, zoom: 1 },
    generatorCards: [],
    batches: [],
    resultCards: [],
    imageCards: [],
    ...content,
  };
}

export function templateGroup(id: string, name: string, patch: Partial<TemplateGroup> = {}): TemplateGroup {
  return { id, name, sortOrder: 0, isDefault: id === 'grp_default', templateCount: 0, createdAt: 1, ...patch };
}

export function templateItem(id: string, patch: Partial<TemplateItem> = {}): TemplateItem {
  return {
    id,
    groupId: 'grp_default',
    title: `模板${id}`,
    localAssetPath: `/builtin/templates/${id}.png`,
    nativeAspectRatio: '16:9',
    recommendedWorkflowId: 'viral_cover_recreate_v1',
    exampleMainTitle: '示例主标题',
    exampleSubTitle: '示例副标题',
    defaultPopFx: 'pop_out',
    isBuiltin: true,
    createdAt: 1,
    updatedAt: 1,
    ...patch,
  };
}

export function productLogo(id: string, name = id, keywords: string[] = [name], patch: Partial<ProductLogo> = {}): ProductLogo {
  return { id, name, keywords, localAssetPath: `/builtin/logos/${id}.png`, isBuiltin: true, createdAt: 1, updatedAt: 1, ...patch };
}

export function persona(id: string, patch: Partial<Persona> = {}): Persona {
  return { id, label: `人像${id}`, localFilePath: `/data/personas/${id}.png`, isDefault: false, createdAt: 1, ...patch };
}

export function historyCover(id: string, patch: Partial<HistoryCover> = {}): HistoryCover {
  return {
    id,
    projectIdSnapshot: 'p1',
    projectNameSnapshot: 'P1',
    workflowId: 'viral_cover_recreate_v1',
    aspectRatio: '3:4',
    qualityTier: '2K',
    titleSnapshot: '',
    localFilePath: `/covers/${id}.png`,
    exportWarning: null,
    createdAt: 1,
    ...patch,
  };
}
