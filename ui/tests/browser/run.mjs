#!/usr/bin/env node
// Runs every browser test file of the page (`*.browser.mjs` below this folder) with
// node:test. The page is built once, into a temporary folder, and shared by all files
// through VANTORO_PAGE_DIST (set it yourself to reuse a build you already have); each file
// runs in a process of its own with one browser. Exit code 0 only when every test passed.
//
//   node ui/tests/browser/run.mjs                 every file
//   node ui/tests/browser/run.mjs frame toasts    only files whose name contains a word
//
// Works from any folder (the repository root included). VANTORO_BROWSER_JOBS sets how many
// files run at once (default: a third of the processors).

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildPage, CHROMIUM, ARTIFACT_DIR } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function findTests(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory() && entry.name !== 'fixtures' && entry.name !== 'node_modules') out.push(...findTests(full));
    else if (entry.isFile() && entry.name.endsWith('.browser.mjs')) out.push(full);
  }
  return out.sort();
}

async function main() {
  if (!fs.existsSync(CHROMIUM)) {
    console.error(`chromium not found at ${CHROMIUM} (Debian package "chromium"; or set VANTORO_CHROMIUM)`);
    return 2;
  }
  const words = process.argv.slice(2);
  let files = findTests(here);
  if (words.length) files = files.filter((f) => words.some((w) => path.basename(f).includes(w)));
  if (!files.length) {
    console.error('no browser test files found');
    return words.length ? 2 : 0;
  }

  const shared = process.env.VANTORO_PAGE_DIST;
  let dist = shared;
  if (!dist) {
    const t0 = Date.now();
    dist = await buildPage();
    console.log(`page built into ${dist} in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  }
  await fsp.mkdir(ARTIFACT_DIR, { recursive: true });
  console.log(`screenshots: ${ARTIFACT_DIR}`);

  const wanted = Number.parseInt(process.env.VANTORO_BROWSER_JOBS ?? '', 10);
  const concurrency = Math.max(
    1,
    Math.min(files.length, Number.isFinite(wanted) && wanted > 0 ? wanted : Math.floor(os.cpus().length / 3) || 1),
  );
  const code = await new Promise((resolve) => {
    const child = spawn(
      process.execPath,
      ['--test', `--test-concurrency=${concurrency}`, '--test-reporter=spec', ...files],
      { stdio: 'inherit', env: { ...process.env, VANTORO_PAGE_DIST: dist, VANTORO_PAGE_ARTIFACTS: ARTIFACT_DIR } },
    );
    child.on('exit', (c, signal) => resolve(c === null ? (signal ? 1 : 1) : c));
    child.on('error', (e) => {
      console.error(e);
      resolve(1);
    });
  });
  if (!shared) await fsp.rm(dist, { recursive: true, force: true });
  return code;
}

main().then(
  (code) => process.exit(code),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
