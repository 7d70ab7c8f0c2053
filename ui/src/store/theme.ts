// The theme switch: the style sheet keys its colours on the root element's data-theme.
export function applyTheme(theme: string | null | undefined): void {
  document.documentElement.setAttribute('data-theme', theme === 'light' ? 'light' : 'dark');
}
