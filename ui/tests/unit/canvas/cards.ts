// Small card records for the canvas's unit tests (every key present, as the back end sends them).
import type {
  CanvasImageCard,
  GenerationBatch,
  GeneratorCard,
  ProjectBundle,
  ResultCard,
} from '../../../src/api/types';
import {
  cardParams,
  generationBatch,
  generatorCard,
  imageCard,
  projectBundle,
  projectSummary,
  resultCard,
} from '../records';

export const PROJECT_ID = 'proj_t';

export const params = cardParams;

export function generator(id: string, patch: Partial<GeneratorCard> = {}): GeneratorCard {
  return generatorCard(id, { projectId: PROJECT_ID, ...patch });
}

export function result(id: string, generatorCardId: string, patch: Partial<ResultCard> = {}): ResultCard {
  return resultCard(id, {
    projectId: PROJECT_ID,
    batchId: 'batch_1',
    generatorCardId,
    titleSnapshot: '春季新品',
    posX: 500,
    status: 'generating',
    ...patch,
  });
}

export function image(id: string, patch: Partial<CanvasImageCard> = {}): CanvasImageCard {
  return imageCard(id, { projectId: PROJECT_ID, ...patch });
}

export function batch(id: string, generatorCardId: string, boundModel: string): GenerationBatch {
  return generationBatch(id, { projectId: PROJECT_ID, generatorCardId, boundModel });
}

export function bundle(patch: Partial<ProjectBundle> = {}): ProjectBundle {
  const { project = projectSummary(PROJECT_ID, { name: 'p' }), ...content } = patch;
  return projectBundle(project, content);
}
