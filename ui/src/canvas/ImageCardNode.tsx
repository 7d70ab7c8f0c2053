// An image card: a free image the user dropped onto the canvas, with its size, the full-size
// view, the drag-out tag, copy, save and promotion to a generator card.
import { memo, useCallback, type DragEvent } from 'react';
import { Handle, Position, type NodeProps } from '@xyflow/react';
import { Image as ImageIcon, Maximize2, Sparkles, Trash2 } from 'lucide-react';
import { toDisplayUrl } from '../api/helpers';
import { isDesktop } from '../api/studioApi';
import { useStudioStore } from '../store';
import { imageCardLabel } from './cardModel';
import type { ImageFlowNode } from './flowGraph';
import { CanvasScaledImage } from './CanvasScaledImage';
import { CopySaveButtons, startCoverDragOut } from './ResultCardNode';

const store = () => useStudioStore.getState();

function ImageCardNodeView({ data: card, selected }: NodeProps<ImageFlowNode>) {
  const label = imageCardLabel(card.title);
  const url = toDisplayUrl(card.localFilePath);
  const path = card.localFilePath;

  const onDelete = useCallback(() => {
    store().requestDeleteCards([{ id: card.id, kind: 'image', label }]);
  }, [card.id, label]);
  const openFull = useCallback(() => store().setLightboxImageSrc(url), [url]);
  const onDragOut = useCallback((event: DragEvent) => startCoverDragOut(event, path), [path]);
  const onPromote = useCallback(() => {
    void store().promoteImageCardToNewCard(card.id);
  }, [card.id]);

  const showSize = card.naturalWidth > 0 && card.naturalHeight > 0;
  const frameClass = selected ? 'pop-card pop-card-image pop-card-selected' : 'pop-card pop-card-image';

  return (
    <div className={frameClass} style={{ width: 280 }} aria-label="画布图片卡" role="group">
      <Handle type="target" position={Position.Left} className="vantoro-hidden-handle" isConnectable={false} />
      <div
        className="flex items-center gap-1.5 rounded-t-[9px] px-2.5 py-1.5"
        style={{ background: 'var(--img-header-bg)', color: 'var(--img-header-ink)' }}
      >
        <span
          className="flex shrink-0 items-center gap-0.5 rounded px-1.5 py-0.5 text-[10px] font-black"
          style={{ background: '#111111', color: '#FFFFFF' }}
        >
          <ImageIcon className="h-3 w-3" aria-hidden />
          图片
        </span>
        <span className="vantoro-ratio-badge shrink-0">{card.aspectRatio}</span>
        <span className="min-w-0 flex-1 truncate text-[12px] font-black" title={label}>
          {label}
        </span>
        <button
          type="button"
          className="nodrag flex h-6 w-6 shrink-0 items-center justify-center rounded-md hover:bg-black/15"
          title="从无限画布移除此图片卡（需二次确认，不影响电脑原文件）"
          aria-label="移除画布图片卡"
          onClick={onDelete}
        >
          <Trash2 className="h-3.5 w-3.5" aria-hidden />
        </button>
      </div>
      <div className="p-2.5">
        <div
          className="group relative flex min-h-[160px] w-full items-center justify-center overflow-hidden rounded-lg border-2"
          style={{ background: 'var(--bg-input)', borderColor: 'var(--border-subtle)' }}
        >
          {url ? (
            <>
              <CanvasScaledImage
                src={url}
                alt={label}
                fit="contain"
                className="block max-h-[380px] w-full object-contain select-none"
                draggable={false}
                title="按住拖动移动图片卡，双击放大查看原图"
                onDoubleClick={openFull}
              />
              <button
                type="button"
                className="nodrag pop-btn absolute top-2 right-2 flex h-7 w-7 items-center justify-center rounded-md opacity-0 group-hover:opacity-100"
                style={{ background: 'var(--bg-surface)', color: 'var(--text-primary)' }}
                title="放大查看原图"
                aria-label="放大查看原图"
                onClick={openFull}
              >
                <Maximize2 className="h-3.5 w-3.5" aria-hidden />
              </button>
              {showSize && (
                <span
                  className="pointer-events-none absolute bottom-2 left-2 rounded px-1.5 py-0.5 text-[10px] font-black opacity-0 group-hover:opacity-100"
                  style={{ background: 'rgba(17, 17, 17, 0.78)', color: '#FFFFFF' }}
                >
                  {card.naturalWidth} × {card.naturalHeight}
                </span>
              )}
              {isDesktop() && (
                <span
                  className="nodrag absolute right-2 bottom-2 cursor-grab rounded px-1.5 py-0.5 text-[10px] font-black opacity-0 group-hover:opacity-100"
                  style={{ background: '#FFD600', color: '#111111', border: '1.5px solid #111111' }}
                  draggable
                  title="按住此标签可将图片直接拖进剪映 / 微信 / 访达"
                  onDragStart={onDragOut}
                >
                  拖出原图
                </span>
              )}
            </>
          ) : (
            <span className="text-[12px] font-bold opacity-60">图片资源不可用</span>
          )}
        </div>
      </div>
      <div className="flex flex-col gap-1.5 px-2.5 pb-2.5">
        <button type="button" className="nodrag pop-cta flex items-center justify-center gap-1 rounded-lg py-1.5 text-[12px]" onClick={onPromote}>
          <Sparkles className="h-3.5 w-3.5" aria-hidden />
          作为参考图继续生成
        </button>
        <CopySaveButtons
          path={path}
          title={card.title}
          aspectRatio={card.aspectRatio}
          createdAt={card.createdAt}
          copiedNotice="已复制图片到系统剪贴板"
          savedNotice="图片已另存到本地"
        />
      </div>
      <Handle type="source" position={Position.Right} className="vantoro-hidden-handle" isConnectable={false} />
    </div>
  );
}

export const ImageCardNode = memo(ImageCardNodeView);
