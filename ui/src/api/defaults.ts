// Values the back end starts from that the page shares: the settings of a fresh data folder
// and the default template group, which always exists and takes what has no group.
import type { AppSettings, TemplateGroup } from './types';

export const DEFAULT_APP_SETTINGS: AppSettings = {
  theme: 'light',
  proxyMode: 'system',
  manualProxyUrl: 'http://127.0.0.1:7890',
  autoExportEnabled: false,
  autoExportDir: '',
  preferredRatios: ['3:4'],
  hasCustomizedRatios: false,
};

/** A fresh copy of the starting settings (the ratio list is never shared). */
export function defaultAppSettings(): AppSettings {
  return { ...DEFAULT_APP_SETTINGS, preferredRatios: [...DEFAULT_APP_SETTINGS.preferredRatios] };
}

export const DEFAULT_TEMPLATE_GROUP_ID = 'grp_default';
export const DEFAULT_TEMPLATE_GROUP_NAME = '默认分组';

/** The name of the group; when there is no such group, the fallback (the default group's name). */
export function templateGroupName(
  groups: readonly TemplateGroup[],
  groupId: string,
  fallback: string = DEFAULT_TEMPLATE_GROUP_NAME,
): string {
  return groups.find((g) => g.id === groupId)?.name ?? fallback;
}
