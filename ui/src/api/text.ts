// Small text rules shared by the facade, the preview back end and the store.

/**
 * The file name without its extension: the last dot and what follows it are removed when at
 * least one character follows that dot ("a.b.png" → "a.b", "a." → "a.", ".png" → "").
 */
export function fileNameWithoutExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot < 0 || dot === name.length - 1) return name;
  return name.slice(0, dot);
}
