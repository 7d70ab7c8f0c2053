export { useStudioStore } from './store';
export { DEFAULT_APP_SETTINGS, initialStudioData } from './defaults';
export { applyTheme } from './theme';
export { statusRank, shouldReplaceResultCard, mergeResultCards, withProjectCounts } from './merge';
export type {
  StudioState,
  StudioData,
  StudioActions,
  RailTab,
  CanvasPoint,
  GeneratorSlot,
  DroppedImageSource,
  IdFlags,
} from './types';
