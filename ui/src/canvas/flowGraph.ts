// The open project as the canvas library's nodes and edges: one node per card (data = the card
// record itself) and the derived promote and batch edges.
import { Position, type Edge, type Node, type NodeHandle, type NodeTypes } from '@xyflow/react';
import type {
  CanvasImageCard,
  GeneratorCard,
  ProjectBundle,
  ResultCard,
} from '../api/types';
import { resultCardHeight } from '../api/helpers';
import { GeneratorCardNode } from './GeneratorCardNode';
import { ImageCardNode } from './ImageCardNode';
import { ResultCardNode } from './ResultCardNode';

/** A card record as node data (the library wants an open record type). */
type CardData<T> = T & Record<string, unknown>;

export type GeneratorFlowNode = Node<CardData<GeneratorCard>, 'generatorCard'>;
export type ResultFlowNode = Node<CardData<ResultCard>, 'resultCard'>;
export type ImageFlowNode = Node<CardData<CanvasImageCard>, 'imageCard'>;
export type CardFlowNode = GeneratorFlowNode | ResultFlowNode | ImageFlowNode;

export interface FlowGraph {
  nodes: CardFlowNode[];
  edges: Edge[];
}

export const NODE_TYPES: NodeTypes = {
  generatorCard: GeneratorCardNode,
  resultCard: ResultCardNode,
  imageCard: ImageCardNode,
};

const RUNNING_STATUSES: ReadonlySet<string> = new Set(['queued', 'uploading', 'generating']);

/** Whether a result status belongs to a job that has not finished yet. */
export function isRunningStatus(status: string): boolean {
  return RUNNING_STATUSES.has(status);
}

/** The line and label look of a batch edge, chosen by the result card's status. */
export interface BatchEdgeLook {
  stroke: string;
  strokeWidth: number;
  dashes: string | undefined;
  animated: boolean;
  labelBg: string;
  labelInk: string;
}

const RUNNING_LOOK: BatchEdgeLook = {
  stroke: '#FF9900',
  strokeWidth: 3.8,
  dashes: '8 5',
  animated: true,
  labelBg: '#FFD600',
  labelInk: '#111111',
};
const FAILED_LOOK: BatchEdgeLook = {
  stroke: '#FF2E63',
  strokeWidth: 3,
  dashes: undefined,
  animated: false,
  labelBg: '#FF2E63',
  labelInk: '#FFFFFF',
};
const DONE_LOOK: BatchEdgeLook = {
  stroke: '#00C853',
  strokeWidth: 3,
  dashes: undefined,
  animated: false,
  labelBg: '#FFD600',
  labelInk: '#111111',
};

export function batchEdgeLook(status: string): BatchEdgeLook {
  if (isRunningStatus(status)) return RUNNING_LOOK;
  if (status === 'failed') return FAILED_LOOK;
  return DONE_LOOK;
}

function asData<T>(card: T): CardData<T> {
  return card as CardData<T>;
}

/** Card widths are fixed by the card components; heights here are first estimates. */
export const GENERATOR_CARD_WIDTH = 412;
export const RESULT_CARD_WIDTH = 280;
export const IMAGE_CARD_WIDTH = 280;
const GENERATOR_CARD_HEIGHT_ESTIMATE = 760;
const IMAGE_CARD_HEIGHT_ESTIMATE = 330;

/**
 * A size estimate and the two anchors of a card before the library has measured it. Without
 * them the library draws every card once (to find its anchors) even when only the cards in
 * view are to be drawn, which freezes a large project at its first render; once a card is
 * drawn its measured size and anchors replace these.
 */
function sizing(width: number, height: number): { initialWidth: number; initialHeight: number; handles: NodeHandle[] } {
  return {
    initialWidth: width,
    initialHeight: height,
    handles: [
      { type: 'target', position: Position.Left, x: 0, y: height / 2 },
      { type: 'source', position: Position.Right, x: width - 1, y: height / 2 },
    ],
  };
}

function cardPosition(card: { posX: number; posY: number }) {
  return { x: card.posX, y: card.posY };
}

function promoteEdge(sourceId: string, generatorId: string): Edge {
  return {
    id: `edge_promote_${sourceId}_${generatorId}`,
    source: sourceId,
    target: generatorId,
    type: 'default',
    animated: false,
    label: '衍生精修',
    labelStyle: { fill: '#111111', fontSize: 11, fontWeight: 900 },
    labelBgStyle: { fill: '#00D2FF', fillOpacity: 1, stroke: '#111111', strokeWidth: 2 },
    labelBgPadding: [7, 4],
    labelBgBorderRadius: 6,
    style: { stroke: '#00B8E6', strokeWidth: 3.2, strokeDasharray: '8 5' },
  };
}

function batchEdge(result: ResultCard): Edge {
  const look = batchEdgeLook(result.status);
  return {
    id: `edge_batch_${result.generatorCardId}_${result.id}`,
    source: result.generatorCardId,
    target: result.id,
    type: 'default',
    animated: look.animated,
    label: `第${result.batchIndex}批 · ${result.aspectRatio}`,
    labelStyle: { fill: look.labelInk, fontSize: 10, fontWeight: 900 },
    labelBgStyle: { fill: look.labelBg, fillOpacity: 1, stroke: '#111111', strokeWidth: 2 },
    labelBgPadding: [6, 3],
    labelBgBorderRadius: 6,
    style:
      look.dashes === undefined
        ? { stroke: look.stroke, strokeWidth: look.strokeWidth }
        : { stroke: look.stroke, strokeWidth: look.strokeWidth, strokeDasharray: look.dashes },
  };
}

/**
 * Nodes: image cards, then generator cards, then result cards, each in the bundle's order (later
 * nodes are drawn above earlier ones). Edges: the promote edges in generator order, then the
 * batch edges in result order; an edge whose other end is not in the bundle is left out.
 */
export function deriveFlowGraph(bundle: ProjectBundle): FlowGraph {
  const imageCards = bundle.imageCards ?? [];
  const generatorIds = new Set(bundle.generatorCards.map((card) => card.id));
  const promotableIds = new Set<string>();
  for (const card of bundle.resultCards) promotableIds.add(card.id);
  for (const card of imageCards) promotableIds.add(card.id);

  const nodes: CardFlowNode[] = [];
  const promoteEdges: Edge[] = [];
  const batchEdges: Edge[] = [];

  for (const card of imageCards) {
    nodes.push({
      id: card.id,
      type: 'imageCard',
      position: cardPosition(card),
      data: asData(card),
      ...sizing(IMAGE_CARD_WIDTH, IMAGE_CARD_HEIGHT_ESTIMATE),
    });
  }
  for (const card of bundle.generatorCards) {
    nodes.push({
      id: card.id,
      type: 'generatorCard',
      position: cardPosition(card),
      data: asData(card),
      ...sizing(GENERATOR_CARD_WIDTH, GENERATOR_CARD_HEIGHT_ESTIMATE),
    });
    const source = card.sourceResultCardId;
    if (source && promotableIds.has(source)) promoteEdges.push(promoteEdge(source, card.id));
  }
  for (const card of bundle.resultCards) {
    nodes.push({
      id: card.id,
      type: 'resultCard',
      position: cardPosition(card),
      data: asData(card),
      ...sizing(RESULT_CARD_WIDTH, resultCardHeight(card.aspectRatio)),
    });
    if (generatorIds.has(card.generatorCardId)) batchEdges.push(batchEdge(card));
  }
  return { nodes, edges: [...promoteEdges, ...batchEdges] };
}

/**
 * The view's node list after the derived nodes changed. A node that already existed keeps the
 * library's state (selection, dragging, measured size). A node whose card record is unchanged is
 * kept as the very same object (and where it is on screen), so the library re-renders only the
 * cards that changed; a changed card takes its stored position, except while it or any other node
 * is being dragged, when it stays where it is on screen.
 */
export function mergeDerivedNodes(
  previous: readonly CardFlowNode[],
  derived: readonly CardFlowNode[],
  dragActive: boolean,
): CardFlowNode[] {
  const held = new Map<string, CardFlowNode>();
  for (const node of previous) held.set(node.id, node);
  return derived.map((next) => {
    const old = held.get(next.id);
    if (!old) return next;
    if (old.data === next.data && old.type === next.type) return old;
    const keepPosition = dragActive || old.dragging === true;
    const position = keepPosition ? old.position : next.position;
    return { ...old, type: next.type, data: next.data, position } as CardFlowNode;
  });
}

/**
 * The edge list after the derived edges changed: an edge that looks the same as before is kept
 * as the same object, and when every edge is kept the previous list itself is answered (the
 * library then has no connection lookup to rebuild).
 */
export function mergeDerivedEdges(previous: readonly Edge[], derived: readonly Edge[]): Edge[] {
  const held = new Map<string, Edge>();
  for (const edge of previous) held.set(edge.id, edge);
  let unchanged = previous.length === derived.length;
  const next = derived.map((edge, i) => {
    const old = held.get(edge.id);
    const kept = old && sameEdgeLook(old, edge) ? old : edge;
    if (kept !== previous[i]) unchanged = false;
    return kept;
  });
  return unchanged ? (previous as Edge[]) : next;
}

function sameEdgeLook(a: Edge, b: Edge): boolean {
  return (
    a.source === b.source &&
    a.target === b.target &&
    a.label === b.label &&
    a.animated === b.animated &&
    a.style?.stroke === b.style?.stroke &&
    a.style?.strokeWidth === b.style?.strokeWidth &&
    a.style?.strokeDasharray === b.style?.strokeDasharray &&
    a.labelStyle?.fill === b.labelStyle?.fill &&
    a.labelBgStyle?.fill === b.labelBgStyle?.fill
  );
}
