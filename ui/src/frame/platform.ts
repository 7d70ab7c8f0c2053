// The operating system the page runs on, as far as the style sheet needs it (the font list).
export function platformOf(userAgent: string): 'linux' | null {
  return /\bLinux\b/.test(userAgent) && !/\bAndroid\b/.test(userAgent) ? 'linux' : null;
}

/** Marks the root element with data-os (read by the style sheet) before the first render. */
export function markPlatform(root: HTMLElement, userAgent: string): void {
  const os = platformOf(userAgent);
  if (os) root.setAttribute('data-os', os);
  else root.removeAttribute('data-os');
}
