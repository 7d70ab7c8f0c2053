import { describe, expect, test } from 'vitest';
import { markPlatform, platformOf } from './platform';

describe('platformOf', () => {
  test.each([
    ['WebKitGTK on Linux', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15', 'linux'],
    ['headless chromium on Linux', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/140.0 Safari/537.36', 'linux'],
    ['macOS', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)', null],
    ['Windows', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0 Safari/537.36', null],
    ['Android (a Linux that has its own fonts)', 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36', null],
  ])('%s', (_, ua, expected) => {
    expect(platformOf(ua)).toBe(expected);
    const root = document.createElement('html');
    markPlatform(root, ua);
    expect(root.getAttribute('data-os')).toBe(expected);
  });
});
