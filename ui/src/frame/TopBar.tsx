// The top bar: icon, sticker and project name on the left; credits, theme, update and
// settings on the right.
import { ArrowUpCircle, KeyRound, Moon, RefreshCw, Settings, Sun, Zap } from 'lucide-react';
import { useStudioStore } from '../store';

export const THEME_SWITCH_TITLE = '切换经典波普纸本（浅色） / 纵横宇宙暗夜波普（深色）';
export const SETTINGS_BUTTON_TITLE = '打开设置：网络代理、自动导出与软件更新';

/** The balance with one decimal, or "--" before it was read. */
export function formatBalance(credits: number | null): string {
  return credits === null || !Number.isFinite(credits) ? '--' : credits.toFixed(1);
}

export function TopBar() {
  const projectName = useStudioStore((s) => s.activeProject?.project.name ?? null);
  return (
    <header
      data-testid="top-bar"
      className="relative z-30 flex h-14 shrink-0 items-center justify-between gap-4 border-b-[3px] border-(--topbar-border-color) bg-(--bg-surface) px-4 select-none"
    >
      <div className="flex min-w-0 items-center gap-3">
        <img
          src="/builtin/app-icon.png"
          alt="Vantoro"
          draggable={false}
          className="h-8 w-8 shrink-0 rounded-[9px] border-2 border-(--ink-border) shadow-[2.5px_2.5px_0_var(--pop-magenta)]"
        />
        <span className="pop-sticker shrink-0 rounded-md px-2 py-0.5 text-[13px]">POP! AI封面画布</span>
        {projectName !== null && (
          <>
            <span className="shrink-0 text-lg font-black text-(--pop-magenta)">/</span>
            <span
              title={projectName}
              className="max-w-[240px] truncate rounded-md border-2 border-[#111] bg-(--pop-cyan) px-2 py-0.5 text-xs font-black text-[#111]"
            >
              {projectName}
            </span>
          </>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-2.5">
        <Credits />
        <ThemeSwitch />
        <UpdateBadge />
        <SettingsButton />
      </div>
    </header>
  );
}

function Credits() {
  const configured = useStudioStore((s) => s.apiKey.configured);
  const credits = useStudioStore((s) => s.credits);
  const loading = useStudioStore((s) => s.creditsLoading);
  const setKieKeyModalOpen = useStudioStore((s) => s.setKieKeyModalOpen);
  const refreshCredits = useStudioStore((s) => s.refreshCredits);

  if (!configured) {
    return (
      <button
        type="button"
        onClick={() => setKieKeyModalOpen(true)}
        className="pop-cta inline-flex items-center gap-1.5 rounded-lg px-3 py-1.5 text-xs"
      >
        <KeyRound size={14} strokeWidth={2.75} />
        配置 Kie 算力 Key
      </button>
    );
  }
  return (
    <div
      data-testid="credits"
      className="vt-amber-chip inline-flex items-center gap-1.5 rounded-lg py-1 pr-1 pl-2 text-xs font-black"
    >
      <Zap size={14} strokeWidth={2.75} />
      <span>Kie 积分:</span>
      <span data-testid="credits-value" className="tabular-nums">
        {formatBalance(credits)}
      </span>
      <button
        type="button"
        title="刷新剩余积分"
        aria-label="刷新剩余积分"
        disabled={loading}
        onClick={() => void refreshCredits()}
        className="flex h-6 w-6 items-center justify-center rounded-md hover:bg-black/10 disabled:cursor-wait"
      >
        <RefreshCw size={13} strokeWidth={2.75} className={loading ? 'animate-spin' : undefined} />
      </button>
      <button
        type="button"
        onClick={() => setKieKeyModalOpen(true)}
        className="rounded-md border-2 border-(--accent-amber-chip-border) bg-(--bg-surface) px-1.5 py-px text-[11px] font-black text-(--text-primary)"
      >
        换Key
      </button>
    </div>
  );
}

function ThemeSwitch() {
  const dark = useStudioStore((s) => s.settings.theme !== 'light');
  const toggleTheme = useStudioStore((s) => s.toggleTheme);
  return (
    <button
      type="button"
      title={THEME_SWITCH_TITLE}
      aria-label={THEME_SWITCH_TITLE}
      onClick={() => void toggleTheme()}
      className={`pop-btn flex h-8 w-8 items-center justify-center rounded-lg ${
        dark ? 'bg-(--pop-yellow) text-[#111]' : 'bg-(--bg-surface-elevated) text-(--text-primary)'
      }`}
    >
      {dark ? <Sun size={16} strokeWidth={2.75} /> : <Moon size={16} strokeWidth={2.75} />}
    </button>
  );
}

function UpdateBadge() {
  const version = useStudioStore((s) => s.availableUpdate?.version ?? null);
  const setSettingsModalOpen = useStudioStore((s) => s.setSettingsModalOpen);
  if (version === null) return null;
  return (
    <button
      type="button"
      title={`发现新版本 v${version}，点击打开更新面板`}
      onClick={() => setSettingsModalOpen(true)}
      className="pop-btn inline-flex items-center gap-1 rounded-lg bg-(--pop-magenta) px-2.5 py-1 text-xs font-black text-white"
    >
      <ArrowUpCircle size={14} strokeWidth={2.75} />
      更新 v{version}
    </button>
  );
}

function SettingsButton() {
  const setSettingsModalOpen = useStudioStore((s) => s.setSettingsModalOpen);
  return (
    <button
      type="button"
      title={SETTINGS_BUTTON_TITLE}
      aria-label="设置"
      onClick={() => setSettingsModalOpen(true)}
      className="pop-btn inline-flex h-8 items-center gap-1.5 rounded-lg bg-(--bg-surface-elevated) px-2.5 text-xs text-(--text-primary)"
    >
      <Settings size={15} strokeWidth={2.75} />
      <span className="max-sm:hidden">设置</span>
    </button>
  );
}
