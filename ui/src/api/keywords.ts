// Keyword lists of product logos and the automatic matching of logos against a card's texts.
import type { ProductLogo } from './types';

const KEYWORD_SEPARATORS = /[,，;；\n]+/;
const KEYWORD_MAX_UNITS = 32;

/**
 * The keywords of a keyword text: split at commas, semicolons (also full-width) and line feeds,
 * trimmed, empty and repeated (ignoring case) pieces dropped, each cut to 32 UTF-16 units.
 * With no keyword left, the trimmed name (cut likewise) is the one keyword.
 */
export function parseKeywordList(name: string | null | undefined, text: string | null | undefined): string[] {
  const kept: string[] = [];
  const seen = new Set<string>();
  for (const piece of (text ?? '').split(KEYWORD_SEPARATORS)) {
    const trimmed = piece.trim();
    if (!trimmed) continue;
    const folded = trimmed.toLowerCase();
    if (seen.has(folded)) continue;
    seen.add(folded);
    kept.push(trimmed.slice(0, KEYWORD_MAX_UNITS));
  }
  if (kept.length === 0) {
    const trimmedName = (name ?? '').trim();
    if (trimmedName) kept.push(trimmedName.slice(0, KEYWORD_MAX_UNITS));
  }
  return kept;
}

function isAsciiAlphanumeric(code: number): boolean {
  return (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122);
}

/**
 * Every occurrence of the keyword in the text as [start, end) in UTF-16 units; occurrences may
 * overlap. An ASCII-only keyword counts only where no ASCII letter or digit touches it.
 */
export function findKeywordMatches(text: string, keyword: string): Array<[number, number]> {
  const matches: Array<[number, number]> = [];
  if (!keyword || text.length < keyword.length) return matches;
  let ascii = true;
  for (let i = 0; i < keyword.length; i += 1) {
    if (keyword.charCodeAt(i) > 127) {
      ascii = false;
      break;
    }
  }
  let from = 0;
  for (;;) {
    const start = text.indexOf(keyword, from);
    if (start < 0) break;
    const end = start + keyword.length;
    let counts = true;
    if (ascii) {
      const before = start > 0 && isAsciiAlphanumeric(text.charCodeAt(start - 1));
      const after = end < text.length && isAsciiAlphanumeric(text.charCodeAt(end));
      counts = !before && !after;
    }
    if (counts) matches.push([start, end]);
    from = start + 1;
  }
  return matches;
}

export interface AutoLogoMatch {
  activeAutoLogos: ProductLogo[];
  dismissedAutoLogos: ProductLogo[];
}

/**
 * The logos whose keywords occur in the card's texts, longest keyword first where matches
 * overlap, each logo listed once and ordered by where it was found; excluded logos are
 * answered apart as dismissed.
 */
export function matchAutoLogos(
  logos: readonly ProductLogo[],
  mainTitle: string,
  subTitle: string,
  extraPrompt: string,
  excludedIds: readonly string[] = [],
): AutoLogoMatch {
  const text = `${mainTitle} ${subTitle} ${extraPrompt}`.toLowerCase();
  if (!text.trim()) return { activeAutoLogos: [], dismissedAutoLogos: [] };

  interface Candidate {
    start: number;
    end: number;
    length: number;
    logo: ProductLogo;
    order: number;
  }
  const candidates: Candidate[] = [];
  for (const logo of logos) {
    for (const raw of logo.keywords) {
      const keyword = raw.trim().toLowerCase();
      if (!keyword) continue;
      for (const [start, end] of findKeywordMatches(text, keyword)) {
        candidates.push({ start, end, length: keyword.length, logo, order: candidates.length });
      }
    }
  }
  candidates.sort((a, b) => b.length - a.length || a.start - b.start || a.order - b.order);

  const taken: Array<[number, number]> = [];
  const listed = new Map<string, { logo: ProductLogo; start: number; order: number }>();
  for (const c of candidates) {
    if (taken.some(([s, e]) => c.start < e && c.end > s)) continue;
    taken.push([c.start, c.end]);
    if (!listed.has(c.logo.id)) listed.set(c.logo.id, { logo: c.logo, start: c.start, order: listed.size });
  }
  const ordered = [...listed.values()].sort((a, b) => a.start - b.start || a.order - b.order).map((x) => x.logo);
  const excluded = new Set(excludedIds);
  return {
    activeAutoLogos: ordered.filter((l) => !excluded.has(l.id)),
    dismissedAutoLogos: ordered.filter((l) => excluded.has(l.id)),
  };
}

/** True when a character of the text lies in U+4E00 to U+9FFF. */
export function hasCjk(text: string | null | undefined): boolean {
  return /[\u4e00-\u9fff]/.test(text ?? '');
}
