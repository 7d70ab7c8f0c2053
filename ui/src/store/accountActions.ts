// API key, credits, settings, theme and application updates.
import { studioApi } from '../api/studioApi';
import { normalizeError } from '../api/helpers';
import { showFailure } from './shared';
import { applyTheme } from './theme';
import type { StudioActions, StudioGet, StudioSet } from './types';

/** The host of the update endpoint that builds carry until a release sets the real one. */
export const PLACEHOLDER_UPDATE_HOST = 'updates.vantoro.invalid';

type AccountActions = Pick<
  StudioActions,
  | 'saveKieKey'
  | 'clearKieKey'
  | 'refreshCredits'
  | 'updateSettings'
  | 'toggleTheme'
  | 'checkForUpdates'
  | 'installAvailableUpdate'
>;

/** The key as shown once stored: its first and last four characters, or dots alone when short. */
export function maskKey(typed: string): string {
  const chars = Array.from(typed.trim());
  if (chars.length > 8) return `${chars.slice(0, 4).join('')}••••${chars.slice(-4).join('')}`;
  return '••••••••';
}

function updateFailureText(message: string): string {
  const lower = message.toLowerCase();
  if (lower.includes(PLACEHOLDER_UPDATE_HOST) || lower.includes('dns')) {
    return '当前为本地开发构建，正式发版后将自动连接阿里云更新源';
  }
  return `检查更新失败：${message}`;
}

export function createAccountActions(set: StudioSet, get: StudioGet): AccountActions {
  return {
    saveKieKey: async (key) => {
      set({ creditsLoading: true });
      try {
        const balance = await studioApi.saveKieApiKey(key);
        set({
          apiKey: { configured: true, maskedKey: maskKey(key) },
          credits: balance.credits,
          creditsLoading: false,
          kieKeyModalOpen: false,
        });
        get().pushToast('success', `Kie.ai 算力连接成功！当前可用积分：${balance.credits}`);
        return true;
      } catch (error) {
        set({ creditsLoading: false });
        showFailure(get, error);
        return false;
      }
    },

    clearKieKey: async () => {
      try {
        const status = await studioApi.clearKieApiKey();
        set({ apiKey: status, credits: null });
        get().pushToast('info', '已从系统钥匙串移除 Kie API Key');
      } catch (error) {
        showFailure(get, error);
      }
    },

    refreshCredits: async () => {
      if (!get().apiKey.configured) return;
      set({ creditsLoading: true });
      try {
        const balance = await studioApi.fetchKieCredits();
        set({ credits: balance.credits, creditsLoading: false });
      } catch (error) {
        set({ creditsLoading: false });
        showFailure(get, error);
      }
    },

    updateSettings: async (settings) => {
      try {
        const saved = await studioApi.saveSettings(settings);
        applyTheme(saved.theme);
        set({ settings: saved });
        return true;
      } catch (error) {
        showFailure(get, error);
        return false;
      }
    },

    toggleTheme: async () => {
      const current = get().settings;
      await get().updateSettings({ ...current, theme: current.theme === 'dark' ? 'light' : 'dark' });
    },

    checkForUpdates: async (silent = false) => {
      const s = get();
      if (s.updateChecking || s.updateInstalling) return;
      set(silent ? { updateChecking: true } : { updateChecking: true, updateStatusNote: null });
      try {
        const result = await studioApi.checkForAppUpdate();
        const found = result.available && result.version ? result.version : null;
        set({
          appVersion: result.currentVersion,
          updateChecking: false,
          availableUpdate: found ? { version: found, body: result.body, date: result.date } : null,
          updateStatusNote: found
            ? `发现新版本 v${found}`
            : silent
              ? null
              : `当前已是最新版本（v${result.currentVersion}）`,
        });
        if (found) {
          get().pushToast('info', `发现 Vantoro 新版本 v${found}，可点击顶部或设置页一键更新`);
        } else if (!silent) {
          get().pushToast('success', `当前已是最新版本（v${result.currentVersion}）`);
        }
      } catch (error) {
        const text = updateFailureText(normalizeError(error).message);
        set({ updateChecking: false, updateStatusNote: silent ? null : text });
        if (!silent) get().pushToast('error', text);
      }
    },

    installAvailableUpdate: async () => {
      const s = get();
      if (s.updateInstalling || !s.availableUpdate) return;
      set({ updateInstalling: true, updateProgress: 0 });
      try {
        await studioApi.downloadAndInstallAppUpdate((progress: number | null) =>
          set({ updateProgress: progress }),
        );
      } catch (error) {
        const { message } = normalizeError(error);
        set({
          updateInstalling: false,
          updateProgress: null,
          updateStatusNote: `下载或安装更新失败：${message}`,
        });
        get().pushToast('error', `自动更新失败：${message}`);
      }
    },
  };
}
