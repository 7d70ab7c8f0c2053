// The canvas's navigation window: every card as a small rectangle, the view as a frame in a
// mask, draggable and zoomable. The cards are drawn as one path per fill and outline (a handful
// of elements, however many cards the project holds) rather than one element and one store
// subscription per card, which cost about a third of a second at the start of a project of a
// thousand cards. Panning and zooming inside it are the canvas library's own.
import { memo, useEffect, useMemo, useRef, type CSSProperties } from 'react';
import { Panel, useStore, useStoreApi, type InternalNode, type Node, type ReactFlowState } from '@xyflow/react';
import { XYMinimap, getBoundsOfRects, getInternalNodesBounds, getNodeDimensions, type Rect } from '@xyflow/system';

/** One drawn group: the cards of one fill and outline, as one path. */
export interface MinimapShape {
  fill: string;
  stroke: string;
  /** The path: one rounded rectangle per card. */
  d: string;
  /** The number of cards in the path. */
  count: number;
}

export interface MinimapStyle {
  nodeColor: (node: Node) => string;
  nodeStrokeColor: (node: Node) => string;
  nodeStrokeWidth: number;
  maskColor: string;
  maskStrokeColor: string;
  maskStrokeWidth: number;
}

const CORNER = 5;
const WIDTH = 204;
const HEIGHT = 140;
// The margin around the drawn area, in minimap pixels.
const OFFSET = 5;

function roundedRect(x: number, y: number, w: number, h: number): string {
  const r = Math.min(CORNER, w / 2, h / 2);
  const iw = w - 2 * r;
  const ih = h - 2 * r;
  return (
    `M${x + r},${y}h${iw}a${r},${r} 0 0 1 ${r},${r}v${ih}a${r},${r} 0 0 1 ${-r},${r}` +
    `h${-iw}a${r},${r} 0 0 1 ${-r},${-r}v${-ih}a${r},${r} 0 0 1 ${r},${-r}z`
  );
}

/**
 * The cards to draw, grouped by fill and outline: hidden cards and cards without a size are left
 * out; the groups of selected cards come last, so their outline lies on top.
 */
export function minimapShapes(
  nodes: Iterable<InternalNode>,
  fillOf: (node: Node) => string,
  strokeOf: (node: Node) => string,
): MinimapShape[] {
  const groups = new Map<string, { fill: string; stroke: string; parts: string[]; selected: boolean }>();
  for (const internal of nodes) {
    const node = internal.internals.userNode;
    if (node.hidden) continue;
    const { width, height } = getNodeDimensions(node);
    if (!(width > 0 && height > 0)) continue;
    const fill = fillOf(node);
    const stroke = strokeOf(node);
    const key = `${node.selected ? 1 : 0}|${fill}|${stroke}`;
    let group = groups.get(key);
    if (!group) {
      group = { fill, stroke, parts: [], selected: !!node.selected };
      groups.set(key, group);
    }
    const { x, y } = internal.internals.positionAbsolute;
    group.parts.push(roundedRect(x, y, width, height));
  }
  return [...groups.values()]
    .sort((a, b) => Number(a.selected) - Number(b.selected))
    .map((g) => ({ fill: g.fill, stroke: g.stroke, d: g.parts.join(''), count: g.parts.length }));
}

const visible = (node: InternalNode) => !node.hidden;

function sameRect(a: Rect, b: Rect): boolean {
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

interface Frame {
  view: Rect;
  bounds: Rect;
  width: number;
  height: number;
  panZoom: ReactFlowState['panZoom'];
  translateExtent: ReactFlowState['translateExtent'];
  rfId: string;
}

function frameOf(s: ReactFlowState): Frame {
  const [tx, ty, zoom] = s.transform;
  const view = { x: -tx / zoom, y: -ty / zoom, width: s.width / zoom, height: s.height / zoom };
  let any = false;
  for (const node of s.nodeLookup.values()) {
    if (!node.hidden) {
      any = true;
      break;
    }
  }
  const bounds = any ? getBoundsOfRects(getInternalNodesBounds(s.nodeLookup, { filter: visible }), view) : view;
  return {
    view,
    bounds,
    width: s.width,
    height: s.height,
    panZoom: s.panZoom,
    translateExtent: s.translateExtent,
    rfId: s.rfId,
  };
}

function sameFrame(a: Frame, b: Frame): boolean {
  return (
    sameRect(a.view, b.view) &&
    sameRect(a.bounds, b.bounds) &&
    a.width === b.width &&
    a.height === b.height &&
    a.panZoom === b.panZoom &&
    a.translateExtent === b.translateExtent &&
    a.rfId === b.rfId
  );
}

const nodesOf = (s: ReactFlowState) => s.nodes;

const MinimapShapes = memo(function MinimapShapes({
  nodeColor,
  nodeStrokeColor,
  nodeStrokeWidth,
}: Pick<MinimapStyle, 'nodeColor' | 'nodeStrokeColor' | 'nodeStrokeWidth'>) {
  const store = useStoreApi();
  // The lookup is brought up to date before the node list changes, so the list's identity says
  // when to draw again (moves, sizes, selection, added and removed cards).
  const nodes = useStore(nodesOf);
  const shapes = useMemo(
    () => minimapShapes(store.getState().nodeLookup.values(), nodeColor, nodeStrokeColor),
    [store, nodes, nodeColor, nodeStrokeColor],
  );
  const shapeRendering = 'chrome' in window ? 'crispEdges' : 'geometricPrecision';
  return (
    <>
      {shapes.map((shape) => (
        <path
          key={`${shape.fill}|${shape.stroke}`}
          className="react-flow__minimap-node"
          d={shape.d}
          shapeRendering={shapeRendering}
          style={{ fill: shape.fill, stroke: shape.stroke, strokeWidth: nodeStrokeWidth }}
        />
      ))}
    </>
  );
});

/** The navigation window, placed and sized by `style` (204 × 140 unless it says otherwise). */
export const CanvasMinimap = memo(function CanvasMinimap({
  ariaLabel,
  style,
  look,
}: {
  ariaLabel: string;
  style: CSSProperties;
  look: MinimapStyle;
}) {
  const store = useStoreApi();
  const svg = useRef<SVGSVGElement>(null);
  const { view, bounds, width: flowWidth, height: flowHeight, panZoom, translateExtent, rfId } = useStore(
    frameOf,
    sameFrame,
  );
  const boxWidth = typeof style.width === 'number' ? style.width : WIDTH;
  const boxHeight = typeof style.height === 'number' ? style.height : HEIGHT;
  const viewScale = Math.max(bounds.width / boxWidth, bounds.height / boxHeight);
  const scaleRef = useRef(viewScale);
  scaleRef.current = viewScale;
  const viewWidth = viewScale * boxWidth;
  const viewHeight = viewScale * boxHeight;
  const offset = OFFSET * viewScale;
  const x = bounds.x - (viewWidth - bounds.width) / 2 - offset;
  const y = bounds.y - (viewHeight - bounds.height) / 2 - offset;
  const w = viewWidth + offset * 2;
  const h = viewHeight + offset * 2;

  const minimap = useRef<ReturnType<typeof XYMinimap> | null>(null);
  useEffect(() => {
    if (!svg.current || !panZoom) return;
    const instance = XYMinimap({
      domNode: svg.current,
      panZoom,
      getTransform: () => store.getState().transform,
      getViewScale: () => scaleRef.current,
    });
    minimap.current = instance;
    return () => {
      instance.destroy();
      minimap.current = null;
    };
  }, [panZoom, store]);
  useEffect(() => {
    minimap.current?.update({
      translateExtent,
      width: flowWidth,
      height: flowHeight,
      pannable: true,
      zoomable: true,
    });
  }, [panZoom, translateExtent, flowWidth, flowHeight]);

  const labelId = `vantoro-minimap-label-${rfId}`;
  return (
    <Panel position="bottom-right" style={style} className="react-flow__minimap">
      <svg
        ref={svg}
        width={boxWidth}
        height={boxHeight}
        viewBox={`${x} ${y} ${w} ${h}`}
        className="react-flow__minimap-svg"
        role="img"
        aria-labelledby={labelId}
      >
        <title id={labelId}>{ariaLabel}</title>
        <MinimapShapes
          nodeColor={look.nodeColor}
          nodeStrokeColor={look.nodeStrokeColor}
          nodeStrokeWidth={look.nodeStrokeWidth}
        />
        <path
          className="react-flow__minimap-mask"
          d={
            `M${x - offset},${y - offset}h${w + offset * 2}v${h + offset * 2}h${-w - offset * 2}z` +
            `M${view.x},${view.y}h${view.width}v${view.height}h${-view.width}z`
          }
          fillRule="evenodd"
          pointerEvents="none"
          style={{ fill: look.maskColor, stroke: look.maskStrokeColor, strokeWidth: look.maskStrokeWidth * viewScale }}
        />
      </svg>
    </Panel>
  );
});
