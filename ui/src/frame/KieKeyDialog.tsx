// The API key dialog. The typed key lives only in this dialog's own state while it is open:
// it is never put into the store, never logged and the field is emptied after a save.
import { useState, type FormEvent } from 'react';
import { ExternalLink, KeyRound, ShieldCheck, Trash2 } from 'lucide-react';
import { studioApi } from '../api/studioApi';
import { normalizeError } from '../api/helpers';
import { useStudioStore } from '../store';
import { DialogFrame } from './DialogFrame';

export const KIE_KEY_PAGE_URL = 'https://kie.ai/api-key';

export function KieKeyDialog() {
  const open = useStudioStore((s) => s.kieKeyModalOpen);
  if (!open) return null;
  return <KieKeyDialogPanel />;
}

function KieKeyDialogPanel() {
  const apiKey = useStudioStore((s) => s.apiKey);
  const creditsLoading = useStudioStore((s) => s.creditsLoading);
  const setKieKeyModalOpen = useStudioStore((s) => s.setKieKeyModalOpen);
  const setSettingsModalOpen = useStudioStore((s) => s.setSettingsModalOpen);
  const saveKieKey = useStudioStore((s) => s.saveKieKey);
  const clearKieKey = useStudioStore((s) => s.clearKieKey);
  const pushToast = useStudioStore((s) => s.pushToast);
  const [draft, setDraft] = useState('');

  const blank = draft.trim() === '';
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (blank || creditsLoading) return;
    if (await saveKieKey(draft)) setDraft('');
  };

  return (
    <DialogFrame
      title="配置 Kie.ai 官方算力 API Key"
      icon={<KeyRound size={18} strokeWidth={2.75} />}
      closeLabel="关闭算力Key配置窗口"
      onClose={() => setKieKeyModalOpen(false)}
      panelClassName="max-w-lg"
      headerStyle={{ background: 'var(--pop-cyan)', color: '#111' }}
    >
      <div className="flex flex-col gap-4 p-5 text-[13px] text-(--text-primary)">
        <div className="rounded-lg border-2 border-(--border-subtle) bg-(--bg-surface-elevated) p-3 leading-relaxed">
          <p className="font-bold">30 秒获取专属算力 Key（按实际出图直接消费，零中间商差价）：</p>
          <ol className="mt-1.5 list-decimal space-y-0.5 pl-5 text-(--text-secondary)">
            <li>打开 Kie.ai 官网注册登录并充值积分；</li>
            <li>进入控制台「API Keys」页面，新建并复制一串 API Key；</li>
            <li>粘贴至下方输入框保存（安全加密存储于系统钥匙串，直连官方接口）。</li>
          </ol>
          <div className="mt-3 flex flex-wrap items-center justify-between gap-2">
            <button
              type="button"
              className="vt-cyan-chip inline-flex items-center gap-1.5 rounded-md px-2.5 py-1 text-xs font-bold"
              onClick={() =>
                void studioApi
                  .openExternalUrl(KIE_KEY_PAGE_URL)
                  .catch((err: unknown) => pushToast('error', normalizeError(err).message))
              }
            >
              <ExternalLink size={14} strokeWidth={2.5} />
              用浏览器打开 {KIE_KEY_PAGE_URL.replace(/^https?:\/\//, '')}
            </button>
            <button
              type="button"
              className="text-xs font-bold text-(--text-secondary) underline underline-offset-2 hover:text-(--pop-magenta)"
              onClick={() => {
                setKieKeyModalOpen(false);
                setSettingsModalOpen(true);
              }}
            >
              国内连不上？配置系统/本地代理
            </button>
          </div>
        </div>

        {apiKey.configured && (
          <div className="vt-emerald-chip flex items-center justify-between gap-2 rounded-lg px-3 py-2 font-bold">
            <span className="min-w-0 truncate">
              当前已绑 Key：<span className="font-latin">{apiKey.maskedKey}</span>
            </span>
            <button
              type="button"
              className="vt-subtle-btn inline-flex shrink-0 items-center gap-1 rounded-md px-2 py-0.5 text-xs"
              onClick={() => void clearKieKey()}
            >
              <Trash2 size={13} strokeWidth={2.5} />
              清除
            </button>
          </div>
        )}

        <form className="flex flex-col gap-3" autoComplete="off" onSubmit={submit}>
          <input
            type="password"
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            autoFocus
            aria-label="Kie.ai API Key"
            placeholder="粘贴你的 Kie.ai Bearer API Key…"
            className="pop-input w-full rounded-lg px-3 py-2.5 font-mono text-[13px]"
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
          />
          <div className="flex flex-wrap items-center justify-between gap-3">
            <span className="inline-flex items-center gap-1.5 text-xs font-bold text-(--text-secondary)">
              <ShieldCheck size={15} strokeWidth={2.5} className="vt-emerald-text" />
              严格仅存入本机 macOS 钥匙串 / Windows 凭据库
            </span>
            <button
              type="submit"
              disabled={creditsLoading || blank}
              className="pop-cta rounded-lg px-4 py-2 text-[13px] disabled:cursor-not-allowed disabled:opacity-50"
            >
              {creditsLoading ? '正在验证并查积分…' : '验证并保存 Key'}
            </button>
          </div>
        </form>
      </div>
    </DialogFrame>
  );
}
