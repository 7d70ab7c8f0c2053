// The store's starting values: every key is present from the start.
import { DEFAULT_TEMPLATE_GROUP_ID, defaultAppSettings } from '../api/defaults';
import type { StudioData } from './types';

export { DEFAULT_APP_SETTINGS } from '../api/defaults';

export const DEFAULT_APP_VERSION = '0.1.2';

/** A fresh copy of the starting values (lists and maps are never shared between copies). */
export function initialStudioData(): StudioData {
  return {
    ready: false,
    initError: null,
    workflows: [],
    templateGroups: [],
    templates: [],
    productLogos: [],
    apiKey: { configured: false, maskedKey: null },
    credits: null,
    creditsLoading: false,
    settings: defaultAppSettings(),
    projects: [],
    activeProject: null,
    personas: [],
    historyCovers: [],
    submittingCardIds: {},
    retryingCardIds: {},
    deletedResultCardIds: {},
    deletedGeneratorCardIds: {},
    notifiedHistoryCoverIds: {},
    activeRailTab: 'templates',
    drawerOpen: true,
    sidebarCollapsed: false,
    canvasMaximized: false,
    pendingDeleteTargets: [],
    selectedTemplateGroupId: DEFAULT_TEMPLATE_GROUP_ID,
    templatePickerModalGroupId: 'all',
    activeDropTarget: null,
    kieKeyModalOpen: false,
    settingsModalOpen: false,
    templatePickerCardId: null,
    lightboxImageSrc: null,
    appVersion: DEFAULT_APP_VERSION,
    updateChecking: false,
    updateInstalling: false,
    updateProgress: null,
    availableUpdate: null,
    updateStatusNote: null,
    toasts: [],
  };
}
