// The store's starting values: every key is present from the start.
import type { AppSettings } from '../api/types';
import type { StudioData } from './types';

export const DEFAULT_APP_SETTINGS: AppSettings = {
  theme: 'light',
  proxyMode: 'system',
  manualProxyUrl: 'http://127.0.0.1:7890',
  autoExportEnabled: false,
  autoExportDir: '',
  preferredRatios: ['3:4'],
  hasCustomizedRatios: false,
};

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
    settings: { ...DEFAULT_APP_SETTINGS, preferredRatios: [...DEFAULT_APP_SETTINGS.preferredRatios] },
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
    selectedTemplateGroupId: 'grp_default',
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
