// The records the back end exchanges with the page, held exactly as it sends them
// (camelCase keys, every key present; absent values are null).

export type ProxyMode = 'system' | 'direct' | 'manual';
export type AspectRatio = '3:4' | '4:3' | '16:9' | '9:16';
export type ResultStatus = 'queued' | 'uploading' | 'generating' | 'succeeded' | 'failed';
export type NodeKind = 'generator' | 'result' | 'image';

export interface AppSettings {
  theme: string;
  proxyMode: ProxyMode;
  manualProxyUrl: string;
  autoExportEnabled: boolean;
  autoExportDir: string;
  preferredRatios: string[];
  hasCustomizedRatios: boolean;
}

export interface NetworkSettings {
  proxyMode: ProxyMode;
  manualProxyUrl: string;
}

export interface CanvasViewport {
  x: number;
  y: number;
  zoom: number;
}

export interface NodePositionPatch {
  id: string;
  nodeKind: NodeKind;
  posX: number;
  posY: number;
}

export interface ProjectSummary {
  id: string;
  name: string;
  generatorCount: number;
  resultCount: number;
  createdAt: number;
  updatedAt: number;
}

export interface GeneratorCardParams {
  refImageSource: string;
  refTemplateTitle: string | null;
  personaImagePath: string | null;
  faceMode: string;
  titleMode: string;
  mainTitle: string;
  subTitle: string;
  extraPrompt: string;
  customLogoPaths: string[];
  excludedAutoLogoIds: string[];
  selectedLogoIds: string[];
  titleStyle: string;
  subjectPopFx: string;
  replaceBgEnabled: boolean;
  replaceBgMode: string;
  bgImagePath: string | null;
  bgPromptText: string;
  modelId: string;
  qualityTier: string;
  aspectRatios: string[];
}

export interface GeneratorCard {
  id: string;
  projectId: string;
  workflowId: string;
  sourceResultCardId: string | null;
  posX: number;
  posY: number;
  params: GeneratorCardParams;
  createdAt: number;
  updatedAt: number;
}

export interface GenerationBatch {
  id: string;
  projectId: string;
  generatorCardId: string;
  workflowId: string;
  requiresPersona: boolean;
  batchIndex: number;
  qualityTier: string;
  boundModel: string;
  resolution: string;
  promptSnapshot: string;
  paramsSnapshot: GeneratorCardParams;
  createdAt: number;
}

export interface ResultCard {
  id: string;
  jobId: string;
  projectId: string;
  batchId: string;
  batchIndex: number;
  generatorCardId: string;
  aspectRatio: string;
  titleSnapshot: string;
  posX: number;
  posY: number;
  attemptSeq: number;
  revision: number;
  status: ResultStatus;
  taskId: string | null;
  historyCoverId: string | null;
  localFilePath: string | null;
  exportWarning: string | null;
  errorCode: string | null;
  errorMessage: string | null;
  createdAt: number;
  updatedAt: number;
}

export interface CanvasImageCard {
  id: string;
  projectId: string;
  title: string;
  aspectRatio: string;
  naturalWidth: number;
  naturalHeight: number;
  localFilePath: string;
  posX: number;
  posY: number;
  createdAt: number;
  updatedAt: number;
}

export interface ProjectBundle {
  project: ProjectSummary;
  viewport: CanvasViewport;
  generatorCards: GeneratorCard[];
  batches: GenerationBatch[];
  resultCards: ResultCard[];
  imageCards: CanvasImageCard[];
}

export interface Persona {
  id: string;
  label: string;
  localFilePath: string;
  isDefault: boolean;
  createdAt: number;
}

export interface HistoryCover {
  id: string;
  projectIdSnapshot: string;
  projectNameSnapshot: string;
  workflowId: string;
  aspectRatio: string;
  qualityTier: string;
  titleSnapshot: string;
  localFilePath: string;
  exportWarning: string | null;
  createdAt: number;
}

export interface TemplateGroup {
  id: string;
  name: string;
  sortOrder: number;
  isDefault: boolean;
  templateCount: number;
  createdAt: number;
}

export interface TemplateItem {
  id: string;
  groupId: string;
  title: string;
  localAssetPath: string;
  nativeAspectRatio: string;
  recommendedWorkflowId: string;
  exampleMainTitle: string;
  exampleSubTitle: string;
  defaultPopFx: string;
  isBuiltin: boolean;
  createdAt: number;
  updatedAt: number;
}

export interface TemplateLibrary {
  groups: TemplateGroup[];
  templates: TemplateItem[];
}

export interface ProductLogo {
  id: string;
  name: string;
  keywords: string[];
  localAssetPath: string;
  isBuiltin: boolean;
  createdAt: number;
  updatedAt: number;
}

export interface KieKeyStatus {
  configured: boolean;
  maskedKey: string | null;
}

export interface BootstrapPayload {
  apiKey: KieKeyStatus;
  settings: AppSettings;
  projects: ProjectSummary[];
  activeProject: ProjectBundle;
  personas: Persona[];
  templateLibrary: TemplateLibrary;
  productLogos: ProductLogo[];
}

export interface BatchDispatchResult {
  batch: GenerationBatch;
  resultCards: ResultCard[];
}

export interface HistoryCoverAddedPayload {
  cover: HistoryCover;
  exportWarning: string | null;
  resultCardPresent: boolean;
}

export interface NativeFileDropPayload {
  kind: 'enter' | 'over' | 'drop' | 'leave';
  clientX: number;
  clientY: number;
  paths: string[];
  imagePaths: string[];
}

export interface ImportedAdHocImage {
  localFilePath: string;
  title: string;
}

export interface CreditBalance {
  credits: number;
}

export interface NetworkProbeResult {
  reachable: boolean;
  latencyMs: number;
  statusCode: number | null;
  detail: string;
}

export interface ErrorPayload {
  code: string;
  message: string;
}

// The builtin workflow catalog, with the file's snake_case keys.
export interface WorkflowQualitySpec {
  model: string;
  resolution: string;
  label?: string;
}

export interface WorkflowDefinition {
  workflow_id: string;
  title?: string;
  subtitle?: string;
  requires_persona: boolean;
  quality_models: Record<string, WorkflowQualitySpec>;
  default_quality: string;
  aspect_ratios?: string[];
  default_ratios?: string[];
}

export interface ModelResolutionOption {
  resolution: string;
  credits: number;
}

export interface CatalogModelDefinition {
  model_id: string;
  vendor: string;
  name: string;
  tier_badge: string;
  description: string;
  is_default: boolean;
  chinese_typography_warning: boolean;
  extra_credit_per_ref_image: number;
  free_ref_images: number;
  max_ref_images: number;
  resolutions: ModelResolutionOption[];
}

export interface BuiltinLogoRaw {
  id: string;
  name: string;
  keywords: string[];
  local_asset_path: string;
}

export interface BuiltinTemplateRaw {
  template_id: string;
  title: string;
  category?: string;
  native_aspect_ratio: string;
  local_asset_path: string;
  recommended_workflow_id: string;
  example_main_title?: string;
  example_sub_title?: string | null;
  default_pop_fx?: string | null;
}

// The page's own records.
export type ToastKind = 'info' | 'success' | 'error';
export interface ToastMessage {
  id: string;
  kind: ToastKind;
  text: string;
}

export type DeleteKind = 'generator' | 'image' | 'result';
export interface DeleteTarget {
  id: string;
  kind: DeleteKind;
  label: string;
}

export type DropZone =
  | 'template-library-modal'
  | 'template-library'
  | 'generator-persona'
  | 'generator-ref'
  | 'infinite-canvas';
export interface DropTarget {
  zone: DropZone;
  cardId?: string;
  fileCount?: number;
}

export interface AvailableUpdate {
  version: string;
  body: string;
  date: string | null;
}

export interface UpdateCheckResult {
  available: boolean;
  currentVersion: string;
  version: string | null;
  body: string;
  date: string | null;
}
