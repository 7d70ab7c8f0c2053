// The saved portrait photos: add from disk, choose the default, remove from the list.
import { Star, Trash2, UserPlus, UserRound } from 'lucide-react';
import { useStudioStore } from '../store';
import { toDisplayUrl } from '../api/helpers';
import { ScaledImage } from '../canvas/ScaledImage';
import { IconButton, PanelHeader } from './widgets';

export const PERSONA_LIMIT = 10;

export function PersonasPanel() {
  const personas = useStudioStore((s) => s.personas);
  const addPersonaFromDisk = useStudioStore((s) => s.addPersonaFromDisk);
  const setDefaultPersona = useStudioStore((s) => s.setDefaultPersona);
  const deletePersona = useStudioStore((s) => s.deletePersona);

  return (
    <div className="flex h-full min-h-0 flex-col">
      <PanelHeader
        icon={<UserRound size={16} strokeWidth={2.6} />}
        title="常用出镜人像库"
        subtitle={`${personas.length} / ${PERSONA_LIMIT} 张`}
        closeTitle="收起人像面板"
        closeLabel="收起人像面板"
      />
      <div className="flex flex-col gap-2 border-b border-[var(--border-hairline)] px-3 py-2.5">
        <p className="text-[11.5px] font-bold leading-relaxed text-[var(--text-secondary)]">
          设为默认的人像照会在每次新建「换人生成卡」时自动填入，免去重复上传。
        </p>
        <button
          type="button"
          className="pop-cta flex items-center justify-center gap-1.5 rounded-lg px-2 py-1.5 text-[12px]"
          onClick={() => void addPersonaFromDisk(personas.length === 0)}
        >
          <UserPlus size={14} strokeWidth={2.6} />
          上传本人出镜照片
        </button>
      </div>
      <ul className="grid min-h-0 flex-1 auto-rows-min grid-cols-2 gap-3 overflow-y-auto px-3 py-3">
        {personas.map((p) => (
          <li
            key={p.id}
            className={`flex min-w-0 flex-col gap-1.5 rounded-lg p-1.5 shadow-[2px_2px_0_var(--ink-border)] ${
              p.isDefault
                ? 'border-[3px] border-[var(--accent-amber)] bg-[var(--bg-surface)]'
                : 'border-2 border-[var(--border-subtle)] bg-[var(--bg-surface-elevated)]'
            }`}
          >
            <div className="relative aspect-square w-full overflow-hidden rounded-md border-2 border-[var(--border-subtle)] bg-[var(--bg-input)]">
              <ScaledImage
                src={toDisplayUrl(p.localFilePath)}
                alt={p.label}
                fit="cover"
                draggable={false}
                loading="lazy"
                className="h-full w-full object-cover"
              />
              {p.isDefault && (
                <span className="pop-sticker absolute left-1 top-1 rounded px-1 text-[9.5px]">默认自动填入</span>
              )}
            </div>
            <p className="truncate text-[11.5px] font-black" title={p.label}>
              {p.label}
            </p>
            <div className="flex items-center gap-1">
              {!p.isDefault && (
                <button
                  type="button"
                  className="vt-subtle-btn flex min-w-0 flex-1 items-center justify-center gap-0.5 rounded px-1 py-0.5 text-[10px] font-black"
                  title="设为默认人像"
                  aria-label="设为默认人像"
                  onClick={() => void setDefaultPersona(p.id)}
                >
                  <Star size={10} strokeWidth={2.8} />
                  设为默认人像
                </button>
              )}
              <IconButton
                icon={Trash2}
                small
                danger
                className="ml-auto"
                title="从常用列表移除（已有卡片引用不受影响）"
                label="移除常用人像"
                onClick={() => void deletePersona(p.id)}
              />
            </div>
          </li>
        ))}
      </ul>
    </div>
  );
}
