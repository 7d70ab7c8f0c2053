// The shape of the studio store: every state key and every action, so that components can
// type their selectors (`useStudioStore((s: StudioState) => s.activeProject)`).
import type {
  AppSettings,
  AvailableUpdate,
  CanvasViewport,
  DeleteTarget,
  DropTarget,
  GeneratorCardParams,
  HistoryCover,
  HistoryCoverAddedPayload,
  KieKeyStatus,
  NodePositionPatch,
  Persona,
  ProductLogo,
  ProjectBundle,
  ProjectSummary,
  ResultCard,
  TemplateGroup,
  TemplateItem,
  ToastKind,
  ToastMessage,
  WorkflowDefinition,
} from '../api/types';

export type RailTab = 'templates' | 'logos' | 'projects' | 'personas' | 'history';

/** A point in canvas (flow) coordinates. */
export interface CanvasPoint {
  x: number;
  y: number;
}

/** The slot of a generator card an image is dropped onto. */
export type GeneratorSlot = 'persona' | 'ref';

/** An image dropped onto a generator card slot: a path the shell reported, or a page file. */
export type DroppedImageSource = { kind: 'path'; path: string } | { kind: 'file'; file: File };

/** Ids used as a set: the key is present (true) for every member. */
export type IdFlags = Record<string, true>;

export interface StudioData {
  ready: boolean;
  initError: string | null;
  workflows: WorkflowDefinition[];
  templateGroups: TemplateGroup[];
  templates: TemplateItem[];
  productLogos: ProductLogo[];
  apiKey: KieKeyStatus;
  credits: number | null;
  creditsLoading: boolean;
  settings: AppSettings;
  projects: ProjectSummary[];
  activeProject: ProjectBundle | null;
  personas: Persona[];
  historyCovers: HistoryCover[];
  submittingCardIds: IdFlags;
  retryingCardIds: IdFlags;
  deletedResultCardIds: IdFlags;
  deletedGeneratorCardIds: IdFlags;
  notifiedHistoryCoverIds: IdFlags;
  activeRailTab: RailTab;
  drawerOpen: boolean;
  sidebarCollapsed: boolean;
  canvasMaximized: boolean;
  pendingDeleteTargets: DeleteTarget[];
  selectedTemplateGroupId: string;
  templatePickerModalGroupId: string;
  activeDropTarget: DropTarget | null;
  kieKeyModalOpen: boolean;
  settingsModalOpen: boolean;
  templatePickerCardId: string | null;
  lightboxImageSrc: string | null;
  appVersion: string;
  updateChecking: boolean;
  updateInstalling: boolean;
  updateProgress: number | null;
  availableUpdate: AvailableUpdate | null;
  updateStatusNote: string | null;
  toasts: ToastMessage[];
}

export interface StudioActions {
  // start-up, notices and events
  initStudio: (force?: boolean) => Promise<void>;
  pushToast: (kind: ToastKind, text: string) => void;
  dismissToast: (id: string) => void;
  applyIncomingResultCardUpdate: (card: ResultCard) => void;
  applyIncomingHistoryCoverAdded: (payload: HistoryCoverAddedPayload) => void;

  // view, sidebar and dialogs
  setRailTab: (tab: RailTab) => void;
  setDrawerOpen: (open: boolean) => void;
  setSidebarCollapsed: (collapsed: boolean) => void;
  setSelectedTemplateGroupId: (groupId: string) => void;
  setTemplatePickerModalGroupId: (groupId: string) => void;
  setActiveDropTarget: (target: DropTarget | null) => void;
  toggleCanvasMaximized: (value?: boolean) => Promise<void>;
  setKieKeyModalOpen: (open: boolean) => void;
  setSettingsModalOpen: (open: boolean) => void;
  setTemplatePickerCardId: (cardId: string | null) => void;
  setLightboxImageSrc: (src: string | null) => void;

  // deletion queue
  requestDeleteCards: (targets: DeleteTarget[]) => void;
  cancelDeleteCards: () => void;
  /** Carries out the pending deletions; answers the number of targets actually removed. */
  confirmDeleteCards: () => Promise<number>;

  // API key, credits, settings and theme
  saveKieKey: (key: string) => Promise<boolean>;
  clearKieKey: () => Promise<void>;
  refreshCredits: () => Promise<void>;
  updateSettings: (settings: AppSettings) => Promise<boolean>;
  toggleTheme: () => Promise<void>;

  // updates
  checkForUpdates: (silent?: boolean) => Promise<void>;
  installAvailableUpdate: () => Promise<void>;

  // projects and layout
  switchProject: (projectId: string) => Promise<void>;
  createNewProject: (name: string) => Promise<void>;
  renameProject: (projectId: string, name: string) => Promise<void>;
  deleteProject: (projectId: string) => Promise<void>;
  autoArrangeActiveProject: () => Promise<void>;
  persistLayout: (
    projectId: string,
    viewport: CanvasViewport | null,
    positions: NodePositionPatch[],
  ) => Promise<void>;

  // generator, result and image cards
  spawnCardFromTemplate: (template: TemplateItem, point?: CanvasPoint | null) => Promise<void>;
  spawnBlankCard: (workflowId?: string) => Promise<void>;
  applyTemplateToCard: (cardId: string, template: TemplateItem) => Promise<void>;
  saveGeneratorCard: (
    cardId: string,
    workflowId: string,
    params: GeneratorCardParams,
    markRatiosCustomized?: boolean,
  ) => Promise<void>;
  /** Answers whether the card was deleted. */
  removeGeneratorCard: (cardId: string) => Promise<boolean>;
  /** Answers whether the card was deleted. */
  removeResultCard: (resultCardId: string) => Promise<boolean>;
  promoteResultToNewCard: (resultCardId: string) => Promise<void>;
  addImageCardsFromPaths: (paths: string[], point?: CanvasPoint | null) => Promise<boolean>;
  addImageCardsFromFiles: (files: File[], point?: CanvasPoint | null) => Promise<boolean>;
  applyDroppedImageToGeneratorSlot: (
    cardId: string,
    slot: GeneratorSlot,
    source: DroppedImageSource,
  ) => Promise<boolean>;
  /** Answers whether the card was deleted. */
  removeImageCard: (imageCardId: string) => Promise<boolean>;
  promoteImageCardToNewCard: (imageCardId: string) => Promise<void>;
  triggerBatchGeneration: (
    generatorCardId: string,
    workflowId: string,
    params: GeneratorCardParams,
  ) => Promise<void>;
  retrySingleResultCard: (resultCardId: string) => Promise<void>;

  // template library
  createTemplateGroup: (name: string) => Promise<string | null>;
  renameTemplateGroup: (groupId: string, name: string) => Promise<boolean>;
  deleteTemplateGroup: (groupId: string, deleteTemplates: boolean) => Promise<boolean>;
  uploadTemplatesToGroup: (groupId: string) => Promise<boolean>;
  importTemplateFromFile: (groupId: string, file: File) => Promise<boolean>;
  importDroppedTemplatesFromPaths: (groupId: string, paths: string[]) => Promise<boolean>;
  importDroppedTemplatesFromFiles: (groupId: string, files: File[]) => Promise<boolean>;
  renameTemplateItem: (templateId: string, title: string) => Promise<boolean>;
  moveTemplateItem: (templateId: string, targetGroupId: string) => Promise<boolean>;
  deleteTemplateItem: (templateId: string) => Promise<boolean>;

  // product logos
  addProductLogosFromDialog: (name?: string | null, keywordText?: string | null) => Promise<boolean>;
  importProductLogoFromFile: (
    file: File,
    name?: string | null,
    keywordText?: string | null,
  ) => Promise<boolean>;
  updateProductLogoItem: (logoId: string, name: string, keywordText: string) => Promise<boolean>;
  replaceProductLogoImage: (logoId: string, name: string, keywordText: string) => Promise<boolean>;
  deleteProductLogoItem: (logoId: string) => Promise<boolean>;

  // personas and history
  addPersonaFromDisk: (makeDefault: boolean) => Promise<Persona | null>;
  setDefaultPersona: (personaId: string) => Promise<void>;
  deletePersona: (personaId: string) => Promise<void>;
  loadHistoryGallery: (
    aspectRatio?: string | null,
    projectId?: string | null,
    searchQuery?: string | null,
  ) => Promise<void>;
  permanentlyDeleteHistoryCover: (historyId: string) => Promise<void>;
}

export type StudioState = StudioData & StudioActions;

export type StudioSet = (
  partial: Partial<StudioState> | ((state: StudioState) => Partial<StudioState>),
) => void;
export type StudioGet = () => StudioState;
