// The model box: model with its price per image, quality tier, pop-out effect and the warning
// for models that garble Chinese lettering.
import { memo, type ChangeEvent } from 'react';
import { TriangleAlert } from 'lucide-react';
import {
  BUILTIN_MODEL_CATALOG,
  estimateImageCredits,
  formatCredits,
  formatYuan,
  resolveQualityTier,
} from '../../api/helpers';
import type { CatalogModelDefinition } from '../../api/types';
import { NO_DRAG, pressClass } from './parts';

export const POP_FX_OPTIONS: readonly { value: string; text: string }[] = [
  { value: 'keep_original', text: '保持参考图原光影' },
  { value: 'white_sticker_outline', text: '白色贴纸描边 + 虚化' },
  { value: 'dual_rim_light', text: '双色电影轮廓光 + 压暗' },
];

export const TYPOGRAPHY_WARNING =
  'Flux 系列直出中文汉字易乱码，中文标题封面建议优先选用 GPT / Nano Banana / 即梦 / 可灵 / 海螺模型。';

/** The text of a model's option: its badge, its name and its price at the tier it would use. */
export function modelOptionText(model: CatalogModelDefinition, currentTier: string, references: number): string {
  const tier = resolveQualityTier(model, currentTier);
  const credits = estimateImageCredits(model.model_id, tier, references);
  return `[${model.vendor} · ${model.tier_badge}] ${model.name}（${tier}: ${formatCredits(credits)}积分 ≈ ${formatYuan(credits)}/张）`;
}

export const ModelBox = memo(function ModelBox({
  model,
  tier,
  references,
  perImageCredits,
  subjectPopFx,
  typographyWarning,
  onModel,
  onTier,
  onPopFx,
}: {
  model: CatalogModelDefinition;
  tier: string;
  /** References of one image at the current model (reference, persona, logos counted). */
  references: number;
  perImageCredits: number;
  subjectPopFx: string;
  typographyWarning: boolean;
  onModel: (modelId: string) => void;
  onTier: (tier: string) => void;
  onPopFx: (value: string) => void;
}) {
  return (
    <section className="flex flex-col gap-2 rounded-xl border-2 border-[var(--border-subtle)] bg-[var(--bg-surface-elevated)] p-2.5">
      <div className="flex items-baseline justify-between gap-2">
        <h3 className="text-[12.5px] font-black text-[var(--text-primary)]">生图模型与单张价格</h3>
        <span className="vt-danger-text text-[12px] font-black">
          {`${formatCredits(perImageCredits)} 积分 ≈ ${formatYuan(perImageCredits)} / 张`}
        </span>
      </div>
      <select
        aria-label="选择生图模型"
        value={model.model_id}
        onChange={(event: ChangeEvent<HTMLSelectElement>) => onModel(event.target.value)}
        className={`pop-input ${NO_DRAG} w-full rounded-lg px-2 py-1.5 text-[11.5px] font-bold outline-none`}
      >
        {BUILTIN_MODEL_CATALOG.map((m) => (
          <option key={m.model_id} value={m.model_id}>
            {modelOptionText(m, tier, references)}
          </option>
        ))}
      </select>
      <div className="flex items-center gap-2">
        <span className="shrink-0 text-[11px] font-black text-[var(--text-secondary)]">输出清晰度档位</span>
        <div className="flex flex-wrap gap-1.5">
          {model.resolutions.map((option) => {
            const pressed = option.resolution === tier;
            return (
              <button
                key={option.resolution}
                type="button"
                aria-pressed={pressed}
                onClick={() => onTier(option.resolution)}
                className={`pop-btn ${NO_DRAG} rounded-md px-2.5 py-0.5 text-[11.5px] ${pressClass(pressed)}`}
              >
                {option.resolution}
              </button>
            );
          })}
        </div>
      </div>
      <label className="flex items-center gap-2">
        <span className="shrink-0 text-[11px] font-black text-[var(--text-secondary)]">主体网感增强</span>
        <select
          aria-label="主体网感增强"
          value={subjectPopFx}
          onChange={(event: ChangeEvent<HTMLSelectElement>) => onPopFx(event.target.value)}
          className={`pop-input ${NO_DRAG} min-w-0 flex-1 rounded-lg px-2 py-1 text-[11.5px] font-bold outline-none`}
        >
          {POP_FX_OPTIONS.map((option) => (
            <option key={option.value} value={option.value}>
              {option.text}
            </option>
          ))}
        </select>
      </label>
      {typographyWarning ? (
        <div role="note" className="vt-warning-box flex gap-1.5 rounded-lg px-2 py-1.5 text-[11px] font-bold leading-[1.45]">
          <TriangleAlert size={14} strokeWidth={2.6} className="mt-px shrink-0" aria-hidden="true" />
          <span>{TYPOGRAPHY_WARNING}</span>
        </div>
      ) : null}
    </section>
  );
});
