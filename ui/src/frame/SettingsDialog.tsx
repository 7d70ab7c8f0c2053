// The settings dialog: proxy mode with a connectivity test, automatic export, version and updates.
import { useState, type ReactNode } from 'react';
import { ArrowUpCircle, Check, FolderOpen, Globe, RefreshCw, Settings, Wifi } from 'lucide-react';
import { studioApi } from '../api/studioApi';
import { normalizeError } from '../api/helpers';
import type { AppSettings, NetworkProbeResult, ProxyMode } from '../api/types';
import { useStudioStore } from '../store';
import { DialogFrame } from './DialogFrame';

export const SETTINGS_TITLE = '设置：网络代理 · 自动导出 · 软件更新';

const PROXY_MODES: ReadonlyArray<{ mode: ProxyMode; label: string }> = [
  { mode: 'system', label: '跟随系统代理 (推荐)' },
  { mode: 'direct', label: '强制直连' },
  { mode: 'manual', label: '手动本地代理' },
];

const AUTO_EXPORT_HEADING = '每张成片自动同步导出到指定本地文件夹';

export function SettingsDialog() {
  const open = useStudioStore((s) => s.settingsModalOpen);
  if (!open) return null;
  return <SettingsPanel />;
}

/** The settings as they stand now, with a change (never a copy taken before an await). */
function withSettings(change: Partial<AppSettings>): AppSettings {
  return { ...useStudioStore.getState().settings, ...change };
}

function SettingsPanel() {
  const setSettingsModalOpen = useStudioStore((s) => s.setSettingsModalOpen);
  return (
    <DialogFrame
      title={SETTINGS_TITLE}
      icon={<Settings size={18} strokeWidth={2.75} />}
      closeLabel="关闭设置窗口"
      onClose={() => setSettingsModalOpen(false)}
      panelClassName="max-w-lg"
      headerStyle={{ background: 'var(--modal-header-bg)', color: 'var(--modal-header-ink)' }}
      focusPanel
    >
      <div className="max-h-[80vh] overflow-y-auto text-[13px] text-(--text-primary)">
        <NetworkSection />
        <hr className="border-t border-(--border-hairline)" />
        <AutoExportSection />
        <hr className="border-t border-(--border-hairline)" />
        <UpdateSection />
      </div>
    </DialogFrame>
  );
}

function SectionHeading({ icon, text, children }: { icon: ReactNode; text: string; children?: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-3">
      <h3 className="flex min-w-0 items-center gap-1.5 text-[13px] font-black">
        <span className="shrink-0">{icon}</span>
        <span>{text}</span>
      </h3>
      {children}
    </div>
  );
}

function NetworkSection() {
  const settings = useStudioStore((s) => s.settings);
  const updateSettings = useStudioStore((s) => s.updateSettings);
  const pushToast = useStudioStore((s) => s.pushToast);
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<NetworkProbeResult | null>(null);
  // The field keeps its own text: the store takes a saved value only when its save answers,
  // and typing must not wait for that.
  const [manualDraft, setManualDraft] = useState(settings.manualProxyUrl);

  const runTest = async () => {
    if (testing) return;
    setTesting(true);
    const { proxyMode, manualProxyUrl } = useStudioStore.getState().settings;
    try {
      setResult(await studioApi.testConnectivity(proxyMode, manualProxyUrl));
    } catch (err) {
      const message = normalizeError(err).message;
      setResult({ reachable: false, latencyMs: 0, statusCode: null, detail: message });
      pushToast('error', message);
    } finally {
      setTesting(false);
    }
  };

  return (
    <section className="flex flex-col gap-3 p-5">
      <SectionHeading icon={<Globe size={16} strokeWidth={2.5} />} text="Kie.ai 网络连接与代理模式">
        <button
          type="button"
          disabled={testing}
          onClick={() => void runTest()}
          className="vt-subtle-btn inline-flex shrink-0 items-center gap-1.5 rounded-md px-2.5 py-1 text-xs font-bold disabled:cursor-not-allowed disabled:opacity-60"
        >
          <Wifi size={14} strokeWidth={2.5} />
          {testing ? '探测中…' : '测试 Kie.ai 连通性'}
        </button>
      </SectionHeading>

      {result && (
        <div
          data-testid="connectivity-result"
          className={`${result.reachable ? 'vt-emerald-chip' : 'vt-danger-box'} rounded-lg px-3 py-2 text-xs font-bold break-all`}
        >
          {result.detail}
        </div>
      )}

      <div className="grid grid-cols-3 gap-2">
        {PROXY_MODES.map(({ mode, label }) => {
          const pressed = settings.proxyMode === mode;
          return (
            <button
              key={mode}
              type="button"
              aria-pressed={pressed}
              onClick={() => {
                setResult(null);
                void updateSettings(withSettings({ proxyMode: mode }));
              }}
              className={`${pressed ? 'vt-amber-chip' : 'vt-subtle-btn'} rounded-md px-2 py-2 text-xs font-bold`}
            >
              {label}
            </button>
          );
        })}
      </div>

      {settings.proxyMode === 'manual' && (
        <input
          type="text"
          aria-label="手动本地代理地址"
          spellCheck={false}
          autoComplete="off"
          placeholder="例如：http://127.0.0.1:7890 或 socks5://127.0.0.1:7890"
          className="pop-input w-full rounded-lg px-3 py-2 font-mono text-xs"
          value={manualDraft}
          onChange={(e) => {
            setManualDraft(e.target.value);
            void updateSettings(withSettings({ manualProxyUrl: e.target.value }));
          }}
        />
      )}
    </section>
  );
}

function AutoExportSection() {
  const enabled = useStudioStore((s) => s.settings.autoExportEnabled);
  const dir = useStudioStore((s) => s.settings.autoExportDir);
  const updateSettings = useStudioStore((s) => s.updateSettings);
  const pushToast = useStudioStore((s) => s.pushToast);

  const pickFolder = async () => {
    let picked: string | null;
    try {
      picked = await studioApi.pickDirectory();
    } catch (err) {
      pushToast('error', normalizeError(err).message);
      return;
    }
    if (!picked) return;
    await updateSettings(withSettings({ autoExportDir: picked, autoExportEnabled: true }));
  };

  const toggle = () => {
    if (!enabled && dir.trim() === '') {
      void pickFolder();
      return;
    }
    void updateSettings(withSettings({ autoExportEnabled: !enabled }));
  };

  return (
    <section className="flex flex-col gap-3 p-5">
      <SectionHeading icon={<FolderOpen size={16} strokeWidth={2.5} />} text={AUTO_EXPORT_HEADING}>
        <button
          type="button"
          role="switch"
          aria-checked={enabled}
          aria-label={AUTO_EXPORT_HEADING}
          onClick={toggle}
          className={`relative inline-flex h-6 w-11 shrink-0 items-center rounded-full border-2 border-(--ink-border) transition-colors ${
            enabled ? 'bg-(--accent-amber-chip-bg)' : 'bg-(--bg-input)'
          }`}
        >
          <span
            className={`absolute top-0.5 flex h-4 w-4 items-center justify-center rounded-full border-2 border-(--ink-border) bg-white text-[#111] transition-[left] duration-150 ${
              enabled ? 'left-[22px]' : 'left-0.5'
            }`}
          >
            {enabled && <Check size={10} strokeWidth={4} />}
          </span>
        </button>
      </SectionHeading>
      <div className="flex items-center gap-2">
        <input
          type="text"
          readOnly
          aria-label="自动导出目录"
          placeholder="未指定自动导出目录（仍可在卡片一键复制或拖进剪映）"
          className="pop-input min-w-0 flex-1 rounded-lg px-3 py-2 text-xs"
          value={dir}
        />
        <button
          type="button"
          onClick={() => void pickFolder()}
          className="vt-subtle-btn shrink-0 rounded-md px-2.5 py-2 text-xs font-bold"
        >
          选择文件夹
        </button>
      </div>
    </section>
  );
}

function UpdateSection() {
  const appVersion = useStudioStore((s) => s.appVersion);
  const checking = useStudioStore((s) => s.updateChecking);
  const installing = useStudioStore((s) => s.updateInstalling);
  const progress = useStudioStore((s) => s.updateProgress);
  const available = useStudioStore((s) => s.availableUpdate);
  const note = useStudioStore((s) => s.updateStatusNote);
  const checkForUpdates = useStudioStore((s) => s.checkForUpdates);
  const installAvailableUpdate = useStudioStore((s) => s.installAvailableUpdate);

  const installLabel = !installing
    ? '立即下载并重启更新'
    : progress === null
      ? '正在下载更新…'
      : `正在下载更新 ${progress}%…`;

  return (
    <section className="flex flex-col gap-3 p-5">
      <SectionHeading
        icon={<ArrowUpCircle size={16} strokeWidth={2.5} />}
        text={`软件版本与自动更新（当前 v${appVersion}）`}
      >
        <button
          type="button"
          disabled={checking || installing}
          onClick={() => void checkForUpdates(false)}
          className="vt-subtle-btn inline-flex shrink-0 items-center gap-1.5 rounded-md px-2.5 py-1 text-xs font-bold disabled:cursor-not-allowed disabled:opacity-60"
        >
          <RefreshCw size={14} strokeWidth={2.5} className={checking ? 'animate-spin' : undefined} />
          {checking ? '检查中…' : '检查更新'}
        </button>
      </SectionHeading>

      {available ? (
        <div data-testid="update-box" className="vt-amber-chip flex flex-col gap-2 rounded-lg p-3">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span className="font-black">发现新版本 v{available.version}</span>
            <button
              type="button"
              disabled={installing}
              onClick={() => void installAvailableUpdate()}
              className="pop-btn rounded-md bg-(--bg-surface) px-3 py-1 text-xs text-(--text-primary) disabled:cursor-not-allowed disabled:opacity-70"
            >
              {installLabel}
            </button>
          </div>
          {available.body !== '' && (
            // Release notes are plain text: shown as they are, line breaks kept, never read as markup.
            <p data-testid="release-notes" className="text-xs font-semibold whitespace-pre-wrap break-words">
              {available.body}
            </p>
          )}
          {!installing && note !== null && note !== `发现新版本 v${available.version}` && (
            // What became of the last check or install (a failed download, say) stays in view.
            <p data-testid="update-note" className="text-xs font-black">
              {note}
            </p>
          )}
          {installing && (
            <div
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={progress ?? undefined}
              className="h-1.5 w-full overflow-hidden rounded-full border border-(--ink-border) bg-(--bg-surface)"
            >
              <div
                className="h-full bg-(--pop-magenta) transition-[width] duration-200"
                style={{ width: `${progress ?? 35}%` }}
              />
            </div>
          )}
        </div>
      ) : (
        note && (
          <div
            data-testid="update-note"
            className="rounded-lg border-2 border-(--border-subtle) bg-(--bg-surface-elevated) px-3 py-2 text-xs font-bold"
          >
            {note}
          </div>
        )
      )}
    </section>
  );
}
