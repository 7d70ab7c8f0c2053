// A result card: one aspect ratio of a dispatched batch, from queued to a finished cover or a
// failure, with retry and the actions on a finished cover.
import { memo, useCallback, type DragEvent } from 'react';
import { Handle, Position, type NodeProps } from '@xyflow/react';
import {
  AlertTriangle,
  Copy,
  Download,
  ImageOff,
  Loader2,
  Maximize2,
  RotateCw,
  Sparkles,
  Trash2,
} from 'lucide-react';
import { buildExportFileName, normalizeError, resolveModel, toDisplayUrl } from '../api/helpers';
import { isDesktop, studioApi } from '../api/studioApi';
import type { ResultCard } from '../api/types';
import { useStudioStore } from '../store';
import type { StudioState } from '../store/types';
import { resultBoxAspect, resultCardLabel, resultModelId } from './cardModel';
import { isRunningStatus, type ResultFlowNode } from './flowGraph';
import { CanvasScaledImage } from './CanvasScaledImage';

const store = () => useStudioStore.getState();

function showFailure(error: unknown) {
  store().pushToast('error', normalizeError(error).message);
}

/** Starts a system drag of a cover file; inside the shell only, the web drag is cancelled. */
export function startCoverDragOut(event: DragEvent, filePath: string | null | undefined) {
  if (!isDesktop() || !filePath) return;
  event.preventDefault();
  studioApi.startNativeDrag(filePath).catch(showFailure);
}

/**
 * The copy and save buttons under a stored image (the file name suggested from its title, ratio
 * and time); each shows its notice when it has done its work, or the failure.
 */
export function CopySaveButtons(props: {
  path: string | null;
  title: string;
  aspectRatio: string;
  createdAt: number;
  copiedNotice: string;
  savedNotice: string;
}) {
  const { path, title, aspectRatio, createdAt, copiedNotice, savedNotice } = props;
  const onCopy = useCallback(() => {
    if (!path) return;
    studioApi.copyCoverToClipboard(path).then(() => store().pushToast('success', copiedNotice), showFailure);
  }, [path, copiedNotice]);
  const onSave = useCallback(() => {
    if (!path) return;
    studioApi.saveCoverAs(path, buildExportFileName(title, aspectRatio, createdAt)).then((saved) => {
      if (saved) store().pushToast('success', savedNotice);
    }, showFailure);
  }, [path, title, aspectRatio, createdAt, savedNotice]);
  return (
    <div className="grid grid-cols-2 gap-1.5">
      <button type="button" className="nodrag vt-subtle-btn flex items-center justify-center gap-1 rounded-lg py-1.5 text-[12px] font-bold" onClick={onCopy}>
        <Copy className="h-3.5 w-3.5" aria-hidden />
        复制图片
      </button>
      <button type="button" className="nodrag vt-subtle-btn flex items-center justify-center gap-1 rounded-lg py-1.5 text-[12px] font-bold" onClick={onSave}>
        <Download className="h-3.5 w-3.5" aria-hidden />
        另存为
      </button>
    </div>
  );
}

function RunningPanel({ status, modelName }: { status: string; modelName: string }) {
  return (
    <div className="vantoro-shimmer flex h-full w-full flex-col items-center justify-center gap-2 p-3 text-center">
      <span className="pop-sticker px-2 py-0.5 text-[11px]">⚡ ZAP! 渲染中</span>
      <Loader2 className="h-7 w-7 animate-spin" style={{ color: 'var(--pop-magenta)' }} aria-hidden />
      <span className="text-[12px] font-extrabold" style={{ color: 'var(--text-primary)' }}>
        {status === 'uploading' ? '正在免流上传参考图…' : `${modelName} 生成中…`}
      </span>
      <span className="text-[11px] font-bold" style={{ color: 'var(--text-secondary)' }}>
        完成后自动无损落盘至本机
      </span>
    </div>
  );
}

function FailedPanel({ card, retrying }: { card: ResultCard; retrying: boolean }) {
  const onRetry = useCallback(() => {
    void store().retrySingleResultCard(card.id);
  }, [card.id]);
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-2 p-3 text-center">
      <span className="pop-sticker-magenta px-2 py-0.5 text-[11px]">OOPS!</span>
      <AlertTriangle className="h-7 w-7" style={{ color: 'var(--accent-danger)' }} aria-hidden />
      <span className="max-h-24 overflow-auto text-[12px] font-bold break-all" style={{ color: 'var(--text-primary)' }}>
        {card.errorMessage ? card.errorMessage : '该尺寸生成未成功'}
      </span>
      <button
        type="button"
        className="nodrag pop-btn flex items-center gap-1 rounded-lg px-3 py-1 text-[12px]"
        style={{ background: 'var(--pop-yellow)', color: '#111111' }}
        disabled={retrying}
        onClick={onRetry}
      >
        <RotateCw className={retrying ? 'h-3.5 w-3.5 animate-spin' : 'h-3.5 w-3.5'} aria-hidden />
        {retrying ? '提交重试中…' : '重试此尺寸'}
      </button>
    </div>
  );
}

function FinishedCover({ card }: { card: ResultCard }) {
  const url = toDisplayUrl(card.localFilePath);
  const openFull = useCallback(() => store().setLightboxImageSrc(url), [url]);
  const onDragOut = useCallback(
    (event: DragEvent) => startCoverDragOut(event, card.localFilePath),
    [card.localFilePath],
  );
  return (
    <div className="group relative h-full w-full">
      <CanvasScaledImage
        src={url}
        alt={resultCardLabel(card)}
        fit="cover"
        className="h-full w-full object-cover select-none"
        draggable={false}
        title="按住拖动移动卡片，双击放大查看高清细节"
        onDoubleClick={openFull}
      />
      <span className="pop-sticker pointer-events-none absolute top-2 left-2 px-1.5 py-0.5 text-[10px]">
        BOOM! 成片
      </span>
      <button
        type="button"
        className="nodrag pop-btn absolute top-2 right-2 flex h-7 w-7 items-center justify-center rounded-md opacity-0 group-hover:opacity-100"
        style={{ background: 'var(--bg-surface)', color: 'var(--text-primary)' }}
        title="点击放大查看高清细节"
        aria-label="放大查看高清封面"
        onClick={openFull}
      >
        <Maximize2 className="h-3.5 w-3.5" aria-hidden />
      </button>
      <div
        className="nodrag absolute right-0 bottom-0 left-0 cursor-grab py-1.5 text-center text-[11px] font-black opacity-0 group-hover:opacity-100"
        style={{ background: 'rgba(17, 17, 17, 0.78)', color: '#FFD600' }}
        draggable
        title="按住此条可将封面直接拖进剪映 / 微信 / 访达"
        onDragStart={onDragOut}
      >
        按住此处拖进剪映 / 微信
      </div>
    </div>
  );
}

function CoverActions({ card }: { card: ResultCard }) {
  const onPromote = useCallback(() => {
    void store().promoteResultToNewCard(card.id);
  }, [card.id]);
  return (
    <div className="flex flex-col gap-1.5 px-2.5 pb-2.5">
      <CopySaveButtons
        path={card.localFilePath}
        title={card.titleSnapshot}
        aspectRatio={card.aspectRatio}
        createdAt={card.createdAt}
        copiedNotice="已复制高清封面到系统剪贴板，可直接 Cmd/Ctrl+V 粘贴"
        savedNotice="高清封面已另存到本地"
      />
      <button type="button" className="nodrag pop-cta flex items-center justify-center gap-1 rounded-lg py-1.5 text-[12px]" onClick={onPromote}>
        <Sparkles className="h-3.5 w-3.5" aria-hidden />
        作为参考图继续生成
      </button>
    </div>
  );
}

function ResultCardNodeView({ data: card, selected }: NodeProps<ResultFlowNode>) {
  const retrying = useStudioStore((s: StudioState) => s.retryingCardIds[card.id] === true);
  const modelId = useStudioStore((s: StudioState) =>
    resultModelId(s.activeProject, card.batchId, card.generatorCardId),
  );
  const label = resultCardLabel(card);
  const onDelete = useCallback(() => {
    store().requestDeleteCards([{ id: card.id, kind: 'result', label }]);
  }, [card.id, label]);

  const failed = card.status === 'failed';
  const running = isRunningStatus(card.status);
  const succeeded = card.status === 'succeeded';
  const hasFile = succeeded && !!card.localFilePath;
  const cleared = succeeded && !card.localFilePath;

  const frameClass = ['pop-card pop-card-result vantoro-result-card', selected ? 'pop-card-selected' : '', failed && !selected ? 'vantoro-card-failed' : '']
    .filter(Boolean)
    .join(' ');

  return (
    <div className={frameClass} style={{ width: 280 }} data-result-status={card.status}>
      <Handle type="target" position={Position.Left} className="vantoro-hidden-handle" isConnectable={false} />
      <div
        className="flex items-center gap-2 rounded-t-[9px] px-2.5 py-1.5"
        style={
          failed
            ? { background: 'var(--pop-magenta)', color: '#FFFFFF' }
            : { background: 'var(--res-header-bg)', color: 'var(--res-header-ink)' }
        }
      >
        <span className="vantoro-ratio-badge">{card.aspectRatio}</span>
        <span className="text-[12px] font-black">第 {card.batchIndex} 批</span>
        <button
          type="button"
          className="nodrag ml-auto flex h-6 w-6 items-center justify-center rounded-md hover:bg-black/15"
          title="删除此结果卡节点（需二次确认，原图保留在历史成片库）"
          aria-label="移除结果卡节点"
          onClick={onDelete}
        >
          <Trash2 className="h-3.5 w-3.5" aria-hidden />
        </button>
      </div>
      <div className="p-2.5">
        <div
          className="relative w-full overflow-hidden rounded-lg border-2"
          style={{ aspectRatio: resultBoxAspect(card.aspectRatio), borderColor: 'var(--border-subtle)', background: 'var(--bg-input)' }}
        >
          {running && <RunningPanel status={card.status} modelName={resolveModel(modelId).name} />}
          {failed && <FailedPanel card={card} retrying={retrying} />}
          {hasFile && <FinishedCover card={card} />}
          {cleared && (
            <div className="flex h-full w-full flex-col items-center justify-center gap-2 p-3 text-center opacity-60">
              <ImageOff className="h-8 w-8" aria-hidden />
              <span className="text-[12px] font-bold">原图已从历史成片库清理</span>
            </div>
          )}
        </div>
        {card.exportWarning && (
          <div className="vt-warning-box mt-2 rounded-lg border-2 px-2 py-1.5 text-[11px] font-bold break-all">
            {card.exportWarning}
          </div>
        )}
      </div>
      {hasFile && <CoverActions card={card} />}
      <Handle type="source" position={Position.Right} className="vantoro-hidden-handle" isConnectable={false} />
    </div>
  );
}

export const ResultCardNode = memo(ResultCardNodeView);
