// The history of finished covers: filters, the full-size view, copy, save as, native
// drag-out and permanent deletion.
import { memo, useState } from 'react';
import { Copy, Download, History, Trash2 } from 'lucide-react';
import { useStudioStore } from '../store';
import { isDesktop, studioApi } from '../api/studioApi';
import { buildExportFileName, normalizeError, toDisplayUrl } from '../api/helpers';
import { ScaledImage } from '../canvas/ScaledImage';
import type { HistoryCover } from '../api/types';
import { DeletePrompt, EmptyNote, PanelHeader, SearchField } from './widgets';
import { HISTORY_RATIO_FILTERS } from './sidebarLogic';

export function HistoryPanel() {
  const historyCovers = useStudioStore((s) => s.historyCovers);
  const projects = useStudioStore((s) => s.projects);
  const loadHistoryGallery = useStudioStore((s) => s.loadHistoryGallery);

  const [ratio, setRatio] = useState<string>('all');
  const [project, setProject] = useState('all');
  const [search, setSearch] = useState('');
  const [deletingId, setDeletingId] = useState<string | null>(null);

  const applyFilters = (next: { ratio?: string; project?: string; search?: string }) => {
    const r = next.ratio ?? ratio;
    const p = next.project ?? project;
    const q = next.search ?? search;
    setRatio(r);
    setProject(p);
    setSearch(q);
    void loadHistoryGallery(r, p, q);
  };

  return (
    <div className="flex h-full min-h-0 flex-col">
      <PanelHeader
        icon={<History size={16} strokeWidth={2.6} />}
        title="本地历史成片库"
        subtitle="跨画布永久保留"
        closeTitle="收起历史成片面板"
        closeLabel="收起历史成片面板"
      />
      <div className="flex flex-col gap-2 border-b border-[var(--border-hairline)] px-3 py-2.5">
        <SearchField
          placeholder="按标题或工程名搜索…"
          value={search}
          onChange={(text) => applyFilters({ search: text })}
        />
        <select
          aria-label="按画布工程筛选历史记录"
          className="pop-input w-full rounded-md px-1.5 py-1 text-[11.5px] font-bold"
          value={project}
          onChange={(e) => applyFilters({ project: e.target.value })}
        >
          <option value="all">全部画布工程</option>
          {projects.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
        <div className="flex gap-1">
          {HISTORY_RATIO_FILTERS.map((r) => (
            <button
              key={r}
              type="button"
              aria-pressed={ratio === r}
              className={`flex-1 rounded-md px-1 py-0.5 text-[11px] font-black ${ratio === r ? 'vt-amber-chip' : 'vt-subtle-btn'}`}
              onClick={() => applyFilters({ ratio: r })}
            >
              {r === 'all' ? '全部' : r}
            </button>
          ))}
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-3 py-3">
        {historyCovers.length === 0 ? (
          <EmptyNote>暂无匹配的已生成封面记录</EmptyNote>
        ) : (
          <ul className="flex flex-col gap-3">
            {historyCovers.map((cover) => (
              <HistoryItem
                key={cover.id}
                cover={cover}
                deleting={deletingId === cover.id}
                onAskDelete={setDeletingId}
              />
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}

const HistoryItem = memo(function HistoryItem(props: {
  cover: HistoryCover;
  deleting: boolean;
  onAskDelete: (id: string | null) => void;
}) {
  const { cover } = props;
  const setLightboxImageSrc = useStudioStore((s) => s.setLightboxImageSrc);
  const pushToast = useStudioStore((s) => s.pushToast);
  const permanentlyDeleteHistoryCover = useStudioStore((s) => s.permanentlyDeleteHistoryCover);
  const src = toDisplayUrl(cover.localFilePath);
  const fail = (err: unknown) => pushToast('error', normalizeError(err).message);

  const copy = async () => {
    try {
      await studioApi.copyCoverToClipboard(cover.localFilePath);
      pushToast('success', '已复制高清封面到剪贴板');
    } catch (err) {
      fail(err);
    }
  };

  const saveAs = async () => {
    try {
      const saved = await studioApi.saveCoverAs(
        cover.localFilePath,
        buildExportFileName(cover.titleSnapshot, cover.aspectRatio, cover.createdAt),
      );
      if (saved) pushToast('success', `封面已导出至：${saved}`);
    } catch (err) {
      fail(err);
    }
  };

  return (
    <li className="overflow-hidden rounded-lg border-2 border-[var(--border-subtle)] bg-[var(--bg-surface-elevated)] shadow-[3px_3px_0_var(--ink-border)]">
      <button
        type="button"
        className="relative block w-full cursor-zoom-in border-b-2 border-[var(--border-subtle)] bg-[var(--bg-input)]"
        onClick={() => setLightboxImageSrc(src)}
      >
        <ScaledImage
          src={src}
          alt={cover.titleSnapshot}
          fit="cover"
          loading="lazy"
          className="block max-h-[176px] w-full object-cover"
          onDragStart={(e) => {
            if (!isDesktop()) return;
            e.preventDefault();
            studioApi.startNativeDrag(cover.localFilePath).catch(fail);
          }}
        />
        <span className="pop-sticker absolute left-1.5 top-1.5 rounded px-1.5 text-[10px]">
          {cover.aspectRatio} · {cover.qualityTier}
        </span>
      </button>
      <div className="flex flex-col gap-1 p-2">
        <p className="truncate text-[12px] font-black" title={cover.titleSnapshot}>
          {cover.titleSnapshot}
        </p>
        <p className="truncate text-[10.5px] font-bold text-[var(--text-secondary)]" title={cover.projectNameSnapshot}>
          {cover.projectNameSnapshot}
        </p>
        <div className="mt-0.5 flex items-center gap-1.5">
          <button
            type="button"
            className="vt-cyan-chip flex h-6 flex-1 items-center justify-center rounded-md"
            title="复制高清图到剪贴板"
            aria-label="复制高清图到剪贴板"
            onClick={() => void copy()}
          >
            <Copy size={12} strokeWidth={2.6} />
          </button>
          <button
            type="button"
            className="vt-emerald-chip flex h-6 flex-1 items-center justify-center rounded-md"
            title="另存到本地"
            aria-label="另存到本地"
            onClick={() => void saveAs()}
          >
            <Download size={12} strokeWidth={2.6} />
          </button>
          <button
            type="button"
            className="vt-subtle-btn vt-danger-text flex h-6 w-8 items-center justify-center rounded-md"
            title="从历史库及本机磁盘彻底删除"
            aria-label="删除历史记录"
            onClick={() => props.onAskDelete(cover.id)}
          >
            <Trash2 size={12} strokeWidth={2.6} />
          </button>
        </div>
        {cover.exportWarning && (
          <p className="truncate text-[10.5px] font-bold vt-danger-text" title={cover.exportWarning}>
            导出提示：{cover.exportWarning}
          </p>
        )}
        {props.deleting && (
          <DeletePrompt
            message={`确认从历史库永久删除「${cover.titleSnapshot}」及本地原图文件？`}
            confirmLabel="确认彻底删除"
            onClose={() => props.onAskDelete(null)}
            onConfirm={() => void permanentlyDeleteHistoryCover(cover.id)}
          />
        )}
      </div>
    </li>
  );
});
