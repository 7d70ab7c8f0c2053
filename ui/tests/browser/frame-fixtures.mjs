// Shared pieces of the frame's browser tests.
import assert from 'node:assert/strict';

export const IMAGE_CARD_TITLE = '街拍参考';
export const IMAGE_CARD_ID = 'imgcard_5f0c7c1e2b7a4a3c9d8e1f2a3b4c5d6e';

// Puts an image card (showing a builtin template image, which the test server serves) on the canvas.
export function withImageCard(b) {
  b.activeProject.imageCards.push({
    id: IMAGE_CARD_ID,
    projectId: b.activeProject.project.id,
    title: IMAGE_CARD_TITLE,
    aspectRatio: '3:4',
    naturalWidth: 1080,
    naturalHeight: 1440,
    localFilePath: '/builtin/templates/tpl_cutout_002.webp',
    posX: 760,
    posY: 80,
    createdAt: 1797657950,
    updatedAt: 1797657950,
  });
}

export const dialog = (page, name) => page.getByRole('dialog', { name });

// Waits (up to `timeout` ms) for every text to be shown inside `locator`: a text can change for a
// moment, e.g. the update button reads 检查中… while the silent start-up check runs.
export async function expectTexts(locator, texts, timeout = 5000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const shown = await locator.innerText();
    const missing = texts.find((t) => !shown.includes(t));
    if (missing === undefined) return;
    if (Date.now() > deadline) assert.fail(`missing text «${missing}» in:\n${shown}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
