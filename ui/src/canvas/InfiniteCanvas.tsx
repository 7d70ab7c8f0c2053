// The studio's work area: the open project as a pannable, zoomable plane of cards joined by the
// derived edges, with selection, deletion through the confirmation, the zoom toolbar, the minimap,
// the layout save and every drop onto the canvas.
import {
  memo,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent as ReactDragEvent,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
} from 'react';
import {
  Background,
  BackgroundVariant,
  ReactFlow,
  ReactFlowProvider,
  SelectionMode,
  applyNodeChanges,
  useReactFlow,
  useStore,
  useStoreApi,
  type Edge,
  type Node,
  type NodeChange,
  type OnMoveEnd,
  type ReactFlowState,
  type Viewport,
} from '@xyflow/react';
import {
  BoxSelect,
  Expand,
  Hand,
  LayoutGrid,
  Map as MapIcon,
  Minimize2,
  PanelLeftOpen,
  Plus,
  Scan,
  Shrink,
  Trash2,
  X,
  ZoomIn,
  ZoomOut,
} from 'lucide-react';
import type { CanvasViewport } from '../api/types';
import { useStudioStore } from '../store';
import type { StudioState } from '../store/types';
import {
  CANVAS_MAX_ZOOM,
  CANVAS_MIN_ZOOM,
  describeNode,
  filterImageFiles,
  isEditableTarget,
  isFileDrag,
  setFlowPositionConverter,
} from './canvasHelpers';
import {
  ZOOM_IN_FACTOR,
  ZOOM_OUT_FACTOR,
  canZoomIn,
  canZoomOut,
  layoutPatches,
  resolveViewSize,
  selectionSummary,
  zoomPercentLabel,
  zoomStepViewport,
} from './canvasMath';
import {
  NODE_TYPES,
  deriveFlowGraph,
  mergeDerivedEdges,
  mergeDerivedNodes,
  type CardFlowNode,
  type FlowGraph,
} from './flowGraph';
import { createPointerStore, usePointerPosition, type PointerStore } from './pointerStore';
import { CanvasMinimap, type MinimapStyle } from './CanvasMinimap';
import './canvas.css';

export type InteractionMode = 'pan' | 'select';

const TEMPLATE_DRAG_TYPE = 'application/vantoro-template-id';
const LAYOUT_SAVE_DELAY_MS = 320;
const NO_IMAGE_NOTICE = '当前仅支持拖入 PNG / JPG / WebP 格式的图片文件';

// Library settings that never change, kept as constants so that no render hands the library a
// fresh array or object.
const PAN_BUTTONS_PAN_MODE = [0, 1];
const PAN_BUTTONS_SELECT_MODE = [1, 2];
const MULTI_SELECTION_KEYS = ['Meta', 'Control', 'Shift'];
const PRO_OPTIONS = { hideAttribution: true };
const FIT_OPTIONS = { padding: 0.18, minZoom: CANVAS_MIN_ZOOM, maxZoom: 1.2, duration: 220 };
const MINIMAP_STYLE = { right: 60, bottom: 16, width: 204, height: 140, margin: 0 };
const EMPTY_GRAPH: FlowGraph = { nodes: [], edges: [] };

const studio = () => useStudioStore.getState();

function minimapNodeColor(node: Node): string {
  if (node.type === 'generatorCard') return '#FFD600';
  if (node.type === 'imageCard') return '#00E676';
  return '#00D2FF';
}

function minimapNodeStroke(node: Node): string {
  return node.selected ? '#FF2E63' : '#111111';
}

const MINIMAP_LOOK: MinimapStyle = {
  nodeColor: minimapNodeColor,
  nodeStrokeColor: minimapNodeStroke,
  nodeStrokeWidth: 2.5,
  maskColor: 'rgba(17, 17, 17, 0.18)',
  maskStrokeColor: '#FF2E63',
  maskStrokeWidth: 2.5,
};

/** Whether a key press must be left alone: typing, an input method at work, or a dialog open. */
function keyPressIgnored(event: KeyboardEvent): boolean {
  if (event.isComposing || event.keyCode === 229) return true;
  const s = studio();
  if (
    s.pendingDeleteTargets.length > 0 ||
    s.kieKeyModalOpen ||
    s.settingsModalOpen ||
    s.templatePickerCardId !== null ||
    s.lightboxImageSrc !== null
  ) {
    return true;
  }
  return isEditableTarget(event.target);
}

export function InfiniteCanvas() {
  return (
    <ReactFlowProvider>
      <InfiniteCanvasView />
    </ReactFlowProvider>
  );
}

export function InfiniteCanvasView() {
  const projectId = useStudioStore((s: StudioState) => s.activeProject?.project.id ?? null);
  // View state that outlives a project switch.
  const [mode, setMode] = useState<InteractionMode>('pan');
  const [spaceHeld, setSpaceHeld] = useState(false);
  const [minimapShown, setMinimapShown] = useState(true);

  if (projectId === null) return null;
  // A new key for another project rebuilds the flow from scratch, at that project's stored view.
  return (
    <CanvasSurface
      key={projectId}
      projectId={projectId}
      mode={mode}
      setMode={setMode}
      spaceHeld={spaceHeld}
      setSpaceHeld={setSpaceHeld}
      minimapShown={minimapShown}
      setMinimapShown={setMinimapShown}
    />
  );
}

interface SurfaceProps {
  projectId: string;
  mode: InteractionMode;
  setMode: (mode: InteractionMode) => void;
  spaceHeld: boolean;
  setSpaceHeld: (held: boolean) => void;
  minimapShown: boolean;
  setMinimapShown: (update: (shown: boolean) => boolean) => void;
}

function CanvasSurface({
  projectId,
  mode,
  setMode,
  spaceHeld,
  setSpaceHeld,
  minimapShown,
  setMinimapShown,
}: SurfaceProps) {
  const bundle = useStudioStore((s: StudioState) => s.activeProject);
  const flow = useReactFlow();
  const flowStore = useStoreApi();
  const wrapperRef = useRef<HTMLDivElement>(null);
  const [pointer] = useState(createPointerStore);
  // The viewport this flow opens with: the project's stored one, read once.
  const [initialViewport] = useState<Viewport>(() => {
    const v = bundle?.viewport;
    return v ? { x: v.x, y: v.y, zoom: v.zoom } : { x: 0, y: 0, zoom: 1 };
  });

  // Window points become canvas points through this flow while it is mounted.
  useEffect(() => {
    setFlowPositionConverter((x: number, y: number) => flow.screenToFlowPosition({ x, y }));
    return () => setFlowPositionConverter(null);
  }, [flow]);

  // ---- nodes and edges, following the store
  const derived = useMemo(() => (bundle ? deriveFlowGraph(bundle) : EMPTY_GRAPH), [bundle]);
  const dragActive = useRef(false);
  const [nodes, setNodes] = useState<CardFlowNode[]>(() => derived.nodes);
  const [syncedWith, setSyncedWith] = useState(derived);
  let shownNodes = nodes;
  if (syncedWith !== derived) {
    shownNodes = mergeDerivedNodes(nodes, derived.nodes, dragActive.current);
    setSyncedWith(derived);
    setNodes(shownNodes);
  }
  const nodesRef = useRef(shownNodes);
  nodesRef.current = shownNodes;

  const edgesRef = useRef<Edge[]>([]);
  const edges = useMemo(() => {
    const next = mergeDerivedEdges(edgesRef.current, derived.edges);
    edgesRef.current = next;
    return next;
  }, [derived]);

  const selectedNodes = useMemo(() => shownNodes.filter((node) => node.selected), [shownNodes]);
  const selectedRef = useRef(selectedNodes);
  selectedRef.current = selectedNodes;

  const onNodesChange = useCallback((changes: NodeChange<CardFlowNode>[]) => {
    setNodes((current) => applyNodeChanges(changes, current));
  }, []);

  const selectAll = useCallback(() => {
    setNodes((current) =>
      current.some((node) => !node.selected)
        ? current.map((node) => (node.selected ? node : { ...node, selected: true }))
        : current,
    );
  }, []);

  const clearSelection = useCallback(() => {
    setNodes((current) =>
      current.some((node) => node.selected)
        ? current.map((node) => (node.selected ? { ...node, selected: false } : node))
        : current,
    );
    flowStore.setState({ nodesSelectionActive: false });
  }, [flowStore]);

  const requestDeleteSelected = useCallback(() => {
    const targets = selectedRef.current.map((node) => describeNode(node));
    if (targets.length > 0) studio().requestDeleteCards(targets);
  }, []);

  // ---- debounced layout save
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A viewport move whose save was cancelled (by a drag) is still sent with the next save.
  const unsentViewport = useRef<CanvasViewport | null>(null);

  const cancelPendingSave = useCallback(() => {
    if (saveTimer.current !== null) {
      clearTimeout(saveTimer.current);
      saveTimer.current = null;
    }
  }, []);

  const scheduleSave = useCallback(
    (viewport: CanvasViewport | null, moved?: readonly Node[]) => {
      if (viewport) unsentViewport.current = viewport;
      const movedAt = new Map((moved ?? []).map((node) => [node.id, node.position]));
      const patches = layoutPatches(
        nodesRef.current.map((node) => {
          const position = movedAt.get(node.id);
          return position ? { ...node, position } : node;
        }),
      );
      cancelPendingSave();
      saveTimer.current = setTimeout(() => {
        saveTimer.current = null;
        const sentViewport = unsentViewport.current;
        unsentViewport.current = null;
        void studio().persistLayout(projectId, sentViewport, patches);
      }, LAYOUT_SAVE_DELAY_MS);
    },
    [projectId, cancelPendingSave],
  );

  // Another project or leaving the canvas drops a save that has not been sent.
  useEffect(() => cancelPendingSave, [cancelPendingSave]);

  const onDragStart = useCallback(() => {
    dragActive.current = true;
    cancelPendingSave();
  }, [cancelPendingSave]);

  const onDragStop = useCallback(
    (_event: unknown, _node: unknown, moved: Node[]) => {
      dragActive.current = false;
      scheduleSave(null, moved);
    },
    [scheduleSave],
  );

  const onSelectionDragStop = useCallback(
    (_event: unknown, moved: Node[]) => {
      dragActive.current = false;
      scheduleSave(null, moved);
    },
    [scheduleSave],
  );

  const onMoveEnd: OnMoveEnd = useCallback(
    (_event, viewport) => scheduleSave({ x: viewport.x, y: viewport.y, zoom: viewport.zoom }),
    [scheduleSave],
  );

  // ---- keyboard
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (keyPressIgnored(event)) return;
      if (event.code === 'Space') {
        const target = event.target;
        if (target === document.body || (target instanceof globalThis.Node && wrapperRef.current?.contains(target))) {
          event.preventDefault();
        }
        setSpaceHeld(true);
        return;
      }
      if ((event.metaKey || event.ctrlKey) && (event.key === 'a' || event.key === 'A')) {
        event.preventDefault();
        selectAll();
        return;
      }
      if (event.key === 'Delete' || event.key === 'Backspace') {
        if (selectedRef.current.length > 0) {
          event.preventDefault();
          requestDeleteSelected();
        }
        return;
      }
      if (event.key === 'Escape') {
        const maximized = studio().canvasMaximized;
        if (!maximized && selectedRef.current.length > 0) {
          event.preventDefault();
          clearSelection();
        } else if (maximized) {
          event.preventDefault();
          void studio().toggleCanvasMaximized(false);
        }
      }
    };
    const onKeyUp = (event: KeyboardEvent) => {
      if (event.code === 'Space') setSpaceHeld(false);
    };
    const onBlur = () => setSpaceHeld(false);
    window.addEventListener('keydown', onKeyDown);
    window.addEventListener('keyup', onKeyUp);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('keyup', onKeyUp);
      window.removeEventListener('blur', onBlur);
    };
  }, [selectAll, clearSelection, requestDeleteSelected, setSpaceHeld]);

  // ---- pointer position for the minimap caption
  const onPointerMove = useCallback(
    (event: ReactPointerEvent) => {
      const p = flow.screenToFlowPosition({ x: event.clientX, y: event.clientY });
      pointer.set({ x: Math.round(p.x), y: Math.round(p.y) });
    },
    [flow, pointer],
  );
  const onPointerLeave = useCallback(() => pointer.set(null), [pointer]);

  // ---- drops of page files and of templates from the sidebar
  const onDragOver = useCallback((event: ReactDragEvent) => {
    const types = event.dataTransfer?.types;
    if (types && Array.from(types).includes(TEMPLATE_DRAG_TYPE)) {
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
      return;
    }
    if (!isFileDrag(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
    const active = studio().activeDropTarget;
    if (!active || active.zone !== 'infinite-canvas' || active.cardId) {
      studio().setActiveDropTarget({ zone: 'infinite-canvas' });
    }
  }, []);

  const onDragLeave = useCallback((event: ReactDragEvent) => {
    const next = event.relatedTarget;
    if (next instanceof globalThis.Node && event.currentTarget.contains(next)) return;
    if (studio().activeDropTarget?.zone === 'infinite-canvas') studio().setActiveDropTarget(null);
  }, []);

  const onDrop = useCallback(
    (event: ReactDragEvent) => {
      const transfer = event.dataTransfer;
      const point = flow.screenToFlowPosition({ x: event.clientX, y: event.clientY });
      if (transfer && Array.from(transfer.types).includes(TEMPLATE_DRAG_TYPE)) {
        event.preventDefault();
        const templateId = transfer.getData(TEMPLATE_DRAG_TYPE);
        const template = studio().templates.find((item) => item.id === templateId);
        if (template) void studio().spawnCardFromTemplate(template, { x: point.x - 180, y: point.y - 80 });
        return;
      }
      if (!isFileDrag(event)) return;
      event.preventDefault();
      studio().setActiveDropTarget(null);
      const images = filterImageFiles(Array.from(transfer.files));
      if (images.length === 0) {
        studio().pushToast('info', NO_IMAGE_NOTICE);
        return;
      }
      void studio().addImageCardsFromFiles(images, { x: point.x - 140, y: point.y - 140 });
    },
    [flow],
  );

  const effectiveSelect = mode === 'select' && !spaceHeld;
  const toggleMinimap = useCallback(() => setMinimapShown((shown) => !shown), [setMinimapShown]);

  return (
    <div
      ref={wrapperRef}
      className={`pop-canvas-bg vantoro-canvas relative h-full w-full overflow-hidden${effectiveSelect ? ' vantoro-canvas-select' : ''}`}
      aria-label="无限画布工作区"
      data-drop-zone="infinite-canvas"
      onPointerMove={onPointerMove}
      onPointerLeave={onPointerLeave}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      <ReactFlow<CardFlowNode>
        nodes={shownNodes}
        edges={edges}
        nodeTypes={NODE_TYPES}
        onNodesChange={onNodesChange}
        onNodeDragStart={onDragStart}
        onNodeDragStop={onDragStop}
        onSelectionDragStart={onDragStart}
        onSelectionDragStop={onSelectionDragStop}
        onMoveEnd={onMoveEnd}
        defaultViewport={initialViewport}
        minZoom={CANVAS_MIN_ZOOM}
        maxZoom={CANVAS_MAX_ZOOM}
        zoomOnScroll
        zoomOnPinch
        nodeDragThreshold={4}
        deleteKeyCode={null}
        panActivationKeyCode={null}
        selectionKeyCode="Shift"
        multiSelectionKeyCode={MULTI_SELECTION_KEYS}
        selectionMode={SelectionMode.Partial}
        selectionOnDrag={effectiveSelect}
        panOnDrag={effectiveSelect ? PAN_BUTTONS_SELECT_MODE : PAN_BUTTONS_PAN_MODE}
        nodesConnectable={false}
        edgesFocusable={false}
        edgesReconnectable={false}
        onlyRenderVisibleElements
        proOptions={PRO_OPTIONS}
      >
        <Background variant={BackgroundVariant.Dots} gap={24} size={1.6} color="var(--bg-canvas-dot)" />
        {minimapShown && (
          <CanvasMinimap style={MINIMAP_STYLE} ariaLabel="无限画布全局卡片导航小窗口" look={MINIMAP_LOOK} />
        )}
      </ReactFlow>
      {minimapShown && <MinimapCaption pointer={pointer} />}
      <EdgeButtons />
      {selectedNodes.length > 0 && (
        <SelectionToolbar selected={selectedNodes} onDelete={requestDeleteSelected} onClear={clearSelection} />
      )}
      <ModeDock mode={mode} setMode={setMode} canSelectAll={shownNodes.length > 0} onSelectAll={selectAll} />
      <ZoomToolbar wrapperRef={wrapperRef} minimapShown={minimapShown} onToggleMinimap={toggleMinimap} />
      <DropFrame />
    </div>
  );
}

// ---- surroundings

const MinimapCaption = memo(function MinimapCaption({ pointer }: { pointer: PointerStore }) {
  const position = usePointerPosition(pointer);
  return (
    <div className="pop-sticker vantoro-minimap-caption pointer-events-none absolute px-2 py-0.5 text-[11px]">
      画布导航 · 视野框可拖动{position ? ` (${position.x}, ${position.y})` : ''}
    </div>
  );
});

/** Top left, while the sidebar is collapsed or the canvas is maximized. */
const EdgeButtons = memo(function EdgeButtons() {
  const collapsed = useStudioStore((s: StudioState) => s.sidebarCollapsed);
  const maximized = useStudioStore((s: StudioState) => s.canvasMaximized);
  const leaveMaximized = useCallback(() => {
    void studio().toggleCanvasMaximized(false);
  }, []);
  const expandSidebar = useCallback(async () => {
    if (studio().canvasMaximized) await studio().toggleCanvasMaximized(false);
    studio().setSidebarCollapsed(false);
  }, []);
  if (!collapsed && !maximized) return null;
  return (
    <div className="absolute top-3 left-3 z-10 flex items-center gap-2">
      {maximized && (
        <button
          type="button"
          className="pop-btn flex items-center gap-1 rounded-lg px-3 py-1.5 text-[12px]"
          style={{ background: '#FF2E63', color: '#FFFFFF' }}
          onClick={leaveMaximized}
        >
          <Minimize2 className="h-3.5 w-3.5" aria-hidden />
          退出全屏画布 (Esc)
        </button>
      )}
      <button
        type="button"
        className="pop-btn flex items-center gap-1 rounded-lg px-3 py-1.5 text-[12px]"
        style={{ background: 'var(--pop-cyan)', color: '#111111' }}
        aria-label="展开左侧模板与工作流栏"
        onClick={expandSidebar}
      >
        <PanelLeftOpen className="h-3.5 w-3.5" aria-hidden />
        展开模板/工作流栏
      </button>
    </div>
  );
});

interface SelectionToolbarProps {
  selected: readonly CardFlowNode[];
  onDelete: () => void;
  onClear: () => void;
}

function SelectionToolbar({ selected, onDelete, onClear }: SelectionToolbarProps) {
  const n = selected.length;
  return (
    <div
      className="pop-dock absolute top-3 left-1/2 z-10 flex -translate-x-1/2 items-center gap-2 rounded-xl px-3 py-1.5"
      role="toolbar"
      aria-label="已框选卡片批量操作栏"
    >
      <span className="text-[12px] font-black" style={{ color: 'var(--text-primary)' }}>
        {selectionSummary(selected)}
      </span>
      <button
        type="button"
        className="pop-btn flex items-center gap-1 rounded-lg px-2.5 py-1 text-[12px]"
        style={{ background: '#FF2E63', color: '#FFFFFF' }}
        aria-label="批量删除已选卡片"
        onClick={onDelete}
      >
        <Trash2 className="h-3.5 w-3.5" aria-hidden />
        {n > 1 ? `批量删除已选 (${n})` : '删除选中卡片'}
      </button>
      <button
        type="button"
        className="vt-subtle-btn flex h-7 w-7 items-center justify-center rounded-lg"
        title="取消当前卡片选中状态"
        aria-label="取消选中卡片"
        onClick={onClear}
      >
        <X className="h-3.5 w-3.5" aria-hidden />
      </button>
    </div>
  );
}

interface ModeDockProps {
  mode: InteractionMode;
  setMode: (mode: InteractionMode) => void;
  canSelectAll: boolean;
  onSelectAll: () => void;
}

const ModeDock = memo(function ModeDock({ mode, setMode, canSelectAll, onSelectAll }: ModeDockProps) {
  const spawnBlank = useCallback(() => {
    void studio().spawnBlankCard('viral_cover_recreate_v1');
  }, []);
  const arrange = useCallback(() => {
    void studio().autoArrangeActiveProject();
  }, []);
  const modeButton = (active: boolean) =>
    `pop-btn flex items-center gap-1 rounded-lg px-2.5 py-1 text-[12px] ${active ? 'vantoro-mode-on' : 'vantoro-mode-off'}`;
  return (
    <div className="absolute bottom-4 left-4 z-10 flex items-center gap-2">
      <div className="pop-dock flex items-center gap-1.5 rounded-xl p-1.5" role="group" aria-label="画布左键交互模式切换">
        <button
          type="button"
          className={modeButton(mode === 'pan')}
          title="抓手平移模式（按住 Shift + 左键也可随时拉框框选）"
          aria-label="抓手平移模式"
          aria-pressed={mode === 'pan'}
          onClick={() => setMode('pan')}
        >
          <Hand className="h-3.5 w-3.5" aria-hidden />
          抓手平移
        </button>
        <button
          type="button"
          className={modeButton(mode === 'select')}
          title="拉框框选模式：鼠标左键拖动即可框选多张卡片并批量删除（按住空格键可临时平移画布）"
          aria-label="拉框框选模式"
          aria-pressed={mode === 'select'}
          onClick={() => setMode('select')}
        >
          <BoxSelect className="h-3.5 w-3.5" aria-hidden />
          框选卡片
        </button>
        {mode === 'select' && canSelectAll && (
          <button
            type="button"
            className="vt-subtle-btn rounded-lg px-2.5 py-1 text-[12px] font-bold"
            title="一键全选当前画布全部卡片 (Cmd/Ctrl+A)"
            aria-label="全选画布卡片"
            onClick={onSelectAll}
          >
            全选
          </button>
        )}
      </div>
      <button type="button" className="pop-cta flex items-center gap-1 rounded-xl px-3 py-2 text-[12px]" onClick={spawnBlank}>
        <Plus className="h-3.5 w-3.5" aria-hidden />
        新建空白生成卡
      </button>
      <button
        type="button"
        className="pop-btn flex items-center gap-1 rounded-xl px-3 py-2 text-[12px]"
        style={{ background: 'var(--bg-surface)', color: 'var(--text-primary)' }}
        onClick={arrange}
      >
        <LayoutGrid className="h-3.5 w-3.5" aria-hidden />
        一键整理布局
      </button>
    </div>
  );
});

interface ZoomToolbarProps {
  wrapperRef: RefObject<HTMLDivElement | null>;
  minimapShown: boolean;
  onToggleMinimap: () => void;
}

const selectZoom = (s: ReactFlowState) => s.transform[2];

const ZoomToolbar = memo(function ZoomToolbar({ wrapperRef, minimapShown, onToggleMinimap }: ZoomToolbarProps) {
  const flow = useReactFlow();
  const zoom = useStore(selectZoom);
  const maximized = useStudioStore((s: StudioState) => s.canvasMaximized);

  const step = useCallback(
    (factor: number) => {
      const rect = wrapperRef.current?.getBoundingClientRect();
      const view = resolveViewSize(rect ? { width: rect.width, height: rect.height } : null, {
        width: window.innerWidth,
        height: window.innerHeight,
      });
      const next = zoomStepViewport(flow.getViewport(), factor, view);
      if (next) void flow.setViewport(next, { duration: 150 });
    },
    [flow, wrapperRef],
  );
  const zoomIn = useCallback(() => step(ZOOM_IN_FACTOR), [step]);
  const zoomOut = useCallback(() => step(ZOOM_OUT_FACTOR), [step]);
  const resetZoom = useCallback(() => {
    void flow.zoomTo(1, { duration: 180 });
  }, [flow]);
  const fit = useCallback(() => {
    void flow.fitView(FIT_OPTIONS);
  }, [flow]);
  const toggleMaximized = useCallback(() => {
    void studio().toggleCanvasMaximized();
  }, []);

  const minimapLabel = minimapShown ? '隐藏画布导航小窗口' : '显示画布导航小窗口';
  const maximizeTitle = maximized ? '退出全屏无限画布 (Esc)' : '最大化无限画布（占满全屏）';
  const maximizeLabel = maximized ? '退出全屏无限画布' : '最大化无限画布';

  return (
    <div
      className="pop-dock vantoro-zoom-toolbar absolute right-3 bottom-4 z-10 flex flex-col items-stretch gap-1 rounded-xl p-1"
      role="toolbar"
      aria-orientation="vertical"
      aria-label="无限画布缩放与全屏控制栏"
    >
      <button type="button" className="vantoro-tool-btn" title="放大画布" aria-label="放大画布" disabled={!canZoomIn(zoom)} onClick={zoomIn}>
        <ZoomIn className="h-4 w-4" aria-hidden />
      </button>
      <button
        type="button"
        className="vantoro-tool-btn vantoro-zoom-percent text-[10px] font-black"
        title="点击恢复 100% 原始缩放比例"
        aria-label="重置缩放比例为100%"
        onClick={resetZoom}
      >
        {zoomPercentLabel(zoom)}
      </button>
      <button
        type="button"
        className="vantoro-tool-btn"
        title="缩小画布（亦可使用鼠标滚轮向下自然缩小）"
        aria-label="缩小画布"
        disabled={!canZoomOut(zoom)}
        onClick={zoomOut}
      >
        <ZoomOut className="h-4 w-4" aria-hidden />
      </button>
      <button
        type="button"
        className="vantoro-tool-btn"
        style={minimapShown ? { background: '#FFD600', color: '#111111' } : undefined}
        title={minimapLabel}
        aria-label={minimapLabel}
        onClick={onToggleMinimap}
      >
        <MapIcon className="h-4 w-4" aria-hidden />
      </button>
      <button type="button" className="vantoro-tool-btn" title="居中适配查看全部卡片" aria-label="居中适配查看全部卡片" onClick={fit}>
        <Scan className="h-4 w-4" aria-hidden />
      </button>
      <button
        type="button"
        className="vantoro-tool-btn"
        style={maximized ? { background: '#FF2E63', color: '#FFFFFF' } : undefined}
        title={maximizeTitle}
        aria-label={maximizeLabel}
        onClick={toggleMaximized}
      >
        {maximized ? <Shrink className="h-4 w-4" aria-hidden /> : <Expand className="h-4 w-4" aria-hidden />}
      </button>
    </div>
  );
});

const DropFrame = memo(function DropFrame() {
  const active = useStudioStore((s: StudioState) => s.activeDropTarget?.zone === 'infinite-canvas');
  if (!active) return null;
  return (
    <div className="vantoro-drop-frame pointer-events-none absolute inset-0 z-20 flex items-center justify-center" role="note" aria-label="松手将图片放入无限画布提示">
      <span className="pop-sticker px-4 py-2 text-[15px]">松手将图片作为独立图片卡放入无限画布</span>
    </div>
  );
});
