// Pure rules of the sidebar: which template group the panel shows and imports into,
// which logos a search finds, and which dropped files the logo list takes.
import { DEFAULT_TEMPLATE_GROUP_ID } from '../api/helpers';
import type { ProductLogo, TemplateGroup } from '../api/types';

export { DEFAULT_TEMPLATE_GROUP_ID, DEFAULT_TEMPLATE_GROUP_NAME, templateGroupName } from '../api/helpers';
export const HISTORY_RATIO_FILTERS = ['all', '3:4', '4:3', '16:9', '9:16'] as const;

// The group the templates panel shows: the selection when it is "all" or names a group
// that still exists, else the first group, else "all".
export function effectiveTemplateGroupId(selected: string, groups: readonly TemplateGroup[]): string {
  if (selected === 'all' || groups.some((g) => g.id === selected)) return selected;
  return groups.length > 0 ? groups[0].id : 'all';
}

// The group that uploads and drops go to: the shown group, "all" meaning the default one.
export function templateTargetGroupId(effective: string): string {
  return effective === 'all' ? DEFAULT_TEMPLATE_GROUP_ID : effective;
}

// Logos whose name or one of whose keywords contains the search, ignoring case and the
// white space around the search; every logo when the search is empty.
export function filterLogos(logos: readonly ProductLogo[], search: string): ProductLogo[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return [...logos];
  return logos.filter(
    (logo) =>
      logo.name.toLowerCase().includes(needle) || logo.keywords.some((k) => k.toLowerCase().includes(needle)),
  );
}

const LOGO_FILE_EXTENSION = /\.(png|jpe?g|webp)$/i;

// The files of a drop onto the logo list that are taken as logo images.
export function pickLogoDropFiles(files: Iterable<File> | ArrayLike<File> | null | undefined): File[] {
  if (!files) return [];
  return Array.from(files).filter((f) => LOGO_FILE_EXTENSION.test(f.name) || f.type.startsWith('image/'));
}
