// Section 1: the reference cover (template or own image), with the slot that takes a paste.
import { memo } from 'react';
import { Images, Upload } from 'lucide-react';
import { toDisplayUrl } from '../../api/helpers';
import { CanvasScaledImage } from '../CanvasScaledImage';
import { NO_DRAG, SectionTitle } from './parts';

export function referenceTitleLine(refTemplateTitle: string | null, refImageSource: string): string {
  if (refTemplateTitle) return refTemplateTitle;
  return refImageSource.trim() ? '已选本地参考图' : '请选择模板或上传参考图';
}

export const ReferenceSection = memo(function ReferenceSection({
  refImageSource,
  refTemplateTitle,
  onPickTemplate,
  onUpload,
}: {
  refImageSource: string;
  refTemplateTitle: string | null;
  onPickTemplate: () => void;
  onUpload: () => void;
}) {
  const src = toDisplayUrl(refImageSource);
  return (
    <section className="flex flex-col gap-2">
      <SectionTitle title="1. 参考封面 / 爆款构图" hint="点击槽位后按 Cmd/Ctrl+V 可粘贴" />
      <div className="flex items-center gap-3">
        <div
          tabIndex={0}
          role="group"
          aria-label="参考封面槽位（支持粘贴图片）"
          className={`${NO_DRAG} h-[72px] w-14 shrink-0 cursor-pointer overflow-hidden rounded-md outline-none transition-shadow focus:shadow-[3px_3px_0_var(--pop-cyan)] ${
            src
              ? 'border-2 border-[var(--ink-border)] bg-[var(--bg-input)]'
              : 'flex items-center justify-center border-2 border-dashed border-[var(--border-subtle)] bg-[var(--bg-input)]'
          }`}
        >
          {src ? (
            <CanvasScaledImage src={src} alt="参考封面" fit="cover" draggable={false} className="h-full w-full object-cover" />
          ) : (
            <span className="text-[10px] font-bold text-[var(--text-secondary)]">未选图</span>
          )}
        </div>
        <div className="flex min-w-0 flex-1 flex-col gap-2">
          <div className="truncate text-[12px] font-bold text-[var(--text-primary)]">
            {referenceTitleLine(refTemplateTitle, refImageSource)}
          </div>
          <div className="flex gap-2">
            <button
              type="button"
              onClick={onPickTemplate}
              className={`pop-btn ${NO_DRAG} flex items-center gap-1 rounded-lg bg-[var(--pop-yellow)] px-2.5 py-1 text-[11.5px] text-[#111]`}
            >
              <Images size={13} strokeWidth={2.6} aria-hidden="true" />
              模板库选图
            </button>
            <button
              type="button"
              onClick={onUpload}
              className={`vt-subtle-btn ${NO_DRAG} flex items-center gap-1 rounded-lg px-2.5 py-1 text-[11.5px] font-bold`}
            >
              <Upload size={13} strokeWidth={2.6} aria-hidden="true" />
              上传
            </button>
          </div>
        </div>
      </div>
    </section>
  );
});
