// The section of the extra description and the product logos: the buttons of the logo
// library, the logo panel, the description field and the chips of the logos the card sends.
import { memo, useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { RotateCcw, X } from 'lucide-react';
import { toDisplayUrl } from '../../api/helpers';
import type { ProductLogo } from '../../api/types';
import { CanvasScaledImage } from '../CanvasScaledImage';
import { LogoPanel } from './LogoPanel';
import { NO_DRAG } from './parts';

export interface LogoSectionProps {
  title: string;
  /** The description field, placed between the panel row and the chips. */
  descriptionField: ReactNode;
  productLogos: readonly ProductLogo[];
  activeAutoLogos: readonly ProductLogo[];
  dismissedAutoLogos: readonly ProductLogo[];
  extraSelectedLogos: readonly ProductLogo[];
  selectedLogoIds: readonly string[];
  customLogoPaths: readonly string[];
  onToggleLogo: (logoId: string) => void;
  onDismissAuto: (logoId: string) => void;
  onRemoveSelected: (logoId: string) => void;
  onRemoveCustom: (path: string) => void;
  onRestoreAuto: () => void;
  onUploadCustom: () => void;
  onMaintain: () => void;
}

function ChipX({ title, label, onClick }: { title?: string; label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={label}
      onClick={onClick}
      className={`${NO_DRAG} -mr-0.5 flex h-4 w-4 items-center justify-center rounded-full hover:bg-[#1111112e]`}
    >
      <X size={11} strokeWidth={3.2} />
    </button>
  );
}

function ChipImage({ src, alt }: { src: string; alt: string }) {
  return (
    <CanvasScaledImage
      src={toDisplayUrl(src)}
      alt={alt}
      fit="contain"
      draggable={false}
      className="h-4 w-4 shrink-0 rounded-[4px] bg-white object-contain"
    />
  );
}

const CHIP = 'flex max-w-full items-center gap-1 rounded-full py-0.5 pl-1 pr-1.5 text-[10.5px] font-black';

export const LogoSection = memo(function LogoSection({
  title,
  descriptionField,
  productLogos,
  activeAutoLogos,
  dismissedAutoLogos,
  extraSelectedLogos,
  selectedLogoIds,
  customLogoPaths,
  onToggleLogo,
  onDismissAuto,
  onRemoveSelected,
  onRemoveCustom,
  onRestoreAuto,
  onUploadCustom,
  onMaintain,
}: LogoSectionProps) {
  const [panelOpen, setPanelOpen] = useState(false);
  const [search, setSearch] = useState('');
  const rowRef = useRef<HTMLDivElement>(null);

  const togglePanel = useCallback(() => {
    if (!panelOpen) setSearch('');
    setPanelOpen(!panelOpen);
  }, [panelOpen]);
  const closePanel = useCallback(() => setPanelOpen(false), []);

  useEffect(() => {
    if (!panelOpen) return;
    const onPress = (event: MouseEvent) => {
      const row = rowRef.current;
      if (row && event.target instanceof Node && row.contains(event.target)) return;
      setPanelOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setPanelOpen(false);
    };
    document.addEventListener('mousedown', onPress, true);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress, true);
      document.removeEventListener('keydown', onKey);
    };
  }, [panelOpen]);

  const activeAutoIds = new Set(activeAutoLogos.map((logo) => logo.id));
  const selectedIds = new Set(selectedLogoIds);
  const extraCount = extraSelectedLogos.length;
  const highlighted = panelOpen || extraCount > 0;
  const hasChips =
    activeAutoLogos.length + dismissedAutoLogos.length + extraCount + customLogoPaths.length > 0;

  return (
    <section className="flex flex-col gap-2">
      <div ref={rowRef} className="relative flex flex-wrap items-center justify-between gap-x-1.5 gap-y-1.5">
        <h3 className="whitespace-nowrap text-[12.5px] font-black tracking-[0.2px] text-[var(--text-primary)]">{title}</h3>
        <div className="ml-auto flex shrink-0 items-center gap-1">
          <button
            type="button"
            aria-label="从产品Logo库添加到卡片"
            aria-expanded={panelOpen}
            onClick={togglePanel}
            className={`pop-btn ${NO_DRAG} flex items-center rounded-lg px-1.5 py-1 text-[10.5px] ${
              highlighted ? 'bg-[var(--pop-yellow)] text-[#111]' : 'bg-[var(--bg-surface-elevated)] text-[var(--text-primary)]'
            }`}
          >
            {`+选库内Logo${extraCount > 0 ? ` (${extraCount})` : ''}`}
          </button>
          <button
            type="button"
            aria-label="添加自定义产品Logo图"
            onClick={onUploadCustom}
            className={`vt-subtle-btn ${NO_DRAG} flex items-center rounded-lg px-2 py-1 text-[10.5px] font-bold`}
          >
            传图
          </button>
          <button
            type="button"
            title="打开左侧「产品Logo」图库维护增删与触发词"
            aria-label="打开产品Logo图库管理"
            onClick={onMaintain}
            className={`vt-subtle-btn ${NO_DRAG} flex items-center rounded-lg px-2 py-1 text-[10.5px] font-bold`}
          >
            维护
          </button>
        </div>
        {panelOpen ? (
          <LogoPanel
            logos={productLogos}
            search={search}
            activeAutoIds={activeAutoIds}
            selectedIds={selectedIds}
            onSearch={setSearch}
            onToggle={onToggleLogo}
            onClose={closePanel}
          />
        ) : null}
      </div>
      {descriptionField}
      {hasChips ? (
        <div className="flex flex-wrap items-center gap-1.5">
          {activeAutoLogos.map((logo) => (
            <span
              key={`auto-${logo.id}`}
              title={`已从文案识别「${logo.name}」，不匹配可点右侧 × 移除`}
              className={`vt-amber-chip ${CHIP}`}
            >
              <ChipImage src={logo.localAssetPath} alt={logo.name} />
              <span className="truncate">{`自动带 ${logo.name} Logo`}</span>
              <ChipX
                title={`本次不附带 ${logo.name} Logo`}
                label={`移除自动匹配的 ${logo.name} Logo`}
                onClick={() => onDismissAuto(logo.id)}
              />
            </span>
          ))}
          {extraSelectedLogos.map((logo) => (
            <span key={`selected-${logo.id}`} className={`vt-emerald-chip ${CHIP}`}>
              <ChipImage src={logo.localAssetPath} alt={logo.name} />
              <span className="truncate">{`已选 ${logo.name} Logo`}</span>
              <ChipX label={`移除已选的 ${logo.name} Logo`} onClick={() => onRemoveSelected(logo.id)} />
            </span>
          ))}
          {customLogoPaths.map((path, index) => (
            <span key={`custom-${path}`} className={`vt-cyan-chip ${CHIP}`}>
              <ChipImage src={path} alt={`自定义Logo ${index + 1}`} />
              <span className="truncate">{`自定义Logo ${index + 1}`}</span>
              <ChipX label="移除自定义产品Logo" onClick={() => onRemoveCustom(path)} />
            </span>
          ))}
          {dismissedAutoLogos.length > 0 ? (
            <button
              type="button"
              aria-label="恢复已排除的自动Logo"
              onClick={onRestoreAuto}
              className={`vt-subtle-btn ${NO_DRAG} flex items-center gap-1 rounded-full px-2 py-0.5 text-[10.5px] font-bold`}
            >
              <RotateCcw size={11} strokeWidth={3} aria-hidden="true" />
              {`恢复自动Logo (${dismissedAutoLogos.length})`}
            </button>
          ) : null}
        </div>
      ) : null}
    </section>
  );
});
