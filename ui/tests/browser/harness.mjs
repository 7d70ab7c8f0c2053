// Browser tests of the built page: Debian's chromium driven by playwright-core, headless,
// against the page served on loopback by a small static server of ours.
//
// A test file (`*.browser.mjs` in this folder) uses node:test and this module:
//
//   import { test, before, after } from 'node:test';
//   import assert from 'node:assert/strict';
//   import { startHarness } from './harness.mjs';
//
//   let h;
//   before(async () => { h = await startHarness(import.meta.url); });
//   after(() => h.close());
//
//   test('something', async () => {
//     const s = await h.open({ mode: 'desktop', handlers: { fetch_kie_credits: () => ({ credits: 5 }) } });
//     ...
//     await s.close();
//   });
//
// See /work/notes/harness.md for the whole interface.

import http from 'node:http';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = path.resolve(here, '..', '..');
export const REPO_DIR = path.resolve(UI_DIR, '..');
export const BUILTIN_DIR = path.join(REPO_DIR, 'public', 'builtin');
export const CHROMIUM = process.env.VANTORO_CHROMIUM || '/usr/bin/chromium';
export const ARTIFACT_DIR = process.env.VANTORO_PAGE_ARTIFACTS || path.join(REPO_DIR, 'build', 'page-artifacts');

const BOOTSTRAP_FIXTURE = path.join(here, 'fixtures', 'bootstrap.json');
// Sent without any user step: the event plumbing, and the silent update check.
const BACKGROUND_COMMANDS = new Set(['event.listen', 'event.unlisten', 'app.version', 'updater.check']);

// ---------------------------------------------------------------------------
// Build

// Builds the page into a fresh temporary folder (so that runs of several people never
// share an output folder) and answers that folder. `VANTORO_PAGE_DIST` names an already
// built page instead; the runner sets it so that all test files share one build.
export async function buildPage() {
  if (process.env.VANTORO_PAGE_DIST) return process.env.VANTORO_PAGE_DIST;
  const outDir = await fsp.mkdtemp(path.join(os.tmpdir(), 'vantoro-page-'));
  const { build } = await import(path.join(UI_DIR, 'node_modules', 'vite', 'dist', 'node', 'index.js'));
  await build({
    root: UI_DIR,
    configFile: path.join(UI_DIR, 'vite.config.ts'),
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true },
  });
  return outDir;
}

// ---------------------------------------------------------------------------
// Static server

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.jpg': 'image/jpeg',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
};

function insideOf(root, rel) {
  const full = path.resolve(root, '.' + path.posix.normalize('/' + rel));
  return full === root || full.startsWith(root + path.sep) ? full : null;
}

// Serves `distDir` at "/" and the builtin folder at "/builtin/", on 127.0.0.1 only.
export async function startServer(distDir) {
  const root = path.resolve(distDir);
  const server = http.createServer((req, res) => {
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405).end();
      return;
    }
    let file;
    if (pathname.startsWith('/builtin/')) file = insideOf(BUILTIN_DIR, pathname.slice('/builtin'.length));
    else if (pathname === '/' || pathname === '/index.html') file = path.join(root, 'index.html');
    else file = insideOf(root, pathname);
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    fs.stat(file, (err, st) => {
      if (err || !st.isFile()) {
        res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
        return;
      }
      res.writeHead(200, {
        'content-type': CONTENT_TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream',
        'content-length': st.size,
        'cache-control': 'no-store',
      });
      if (req.method === 'HEAD') res.end();
      else fs.createReadStream(file).pipe(res);
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

// ---------------------------------------------------------------------------
// Browser

export const CHROMIUM_ARGS = [
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-default-apps',
  '--disable-extensions',
  '--disable-domain-reliability',
  '--disable-client-side-phishing-detection',
  '--disable-breakpad',
  '--no-first-run',
  '--no-default-browser-check',
  '--metrics-recording-only',
  '--no-pings',
  '--password-store=basic',
  '--use-mock-keychain',
  // Nothing but the loopback server can be resolved.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
];

// Launches chromium headless. Playwright gives every launch a fresh temporary profile
// folder of its own (removed when the browser closes); each session below adds a fresh
// context, so no storage passes between tests either.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

// ---------------------------------------------------------------------------
// The injected desktop bridge

// Thrown (or returned through `reject(value)`) by a handler: the page's invoke rejects
// with `value` exactly as the shell's bridge does (an ErrorPayload object, or a text).
export class BridgeReject extends Error {
  constructor(value) {
    super(typeof value === 'string' ? value : JSON.stringify(value));
    this.value = value;
  }
}
export const reject = (value) => new BridgeReject(value);
export const errorPayload = (code, message) => new BridgeReject({ code, message });

// A realistic bootstrap payload (captured from the back end's own answer for a fresh data
// folder), deep-copied, with `patch(payload)` applied when given.
export function bootstrapPayload(patch) {
  const payload = JSON.parse(fs.readFileSync(BOOTSTRAP_FIXTURE, 'utf8'));
  if (patch) patch(payload);
  return payload;
}

// A Promise with its resolve and reject at hand (to hold a handler's answer back).
export function deferred() {
  let resolve;
  let rejectFn;
  const promise = new Promise((res, rej) => {
    resolve = res;
    rejectFn = rej;
  });
  return { promise, resolve, reject: rejectFn };
}

// Default answers that let the start-up and the ordinary views work.
export function defaultHandlers(boot) {
  return {
    bootstrap_studio: () => boot,
    'app.version': () => '0.1.2',
    'event.listen': (args) => args.handler,
    'event.unlisten': () => null,
    'updater.check': () => null,
    'resources.close': () => null,
    'process.restart': () => null,
    'opener.open_url': () => null,
    list_projects: () => boot.projects,
    list_history_covers: () => [],
    fetch_kie_credits: () => ({ credits: 1280 }),
    save_kie_api_key: () => ({ credits: 1280 }),
    clear_kie_api_key: () => ({ configured: false, maskedKey: null }),
    save_app_settings: (args) => args.settings,
    save_canvas_layout: () => null,
    set_window_fullscreen: () => null,
    update_generator_card: (args) => {
      const card = boot.activeProject.generatorCards.find((c) => c.id === args.cardId);
      return card ? { ...card, workflowId: args.workflowId, params: args.params } : null;
    },
  };
}

// Runs in the page before its own script: defines window.__VANTORO__ as the shell's
// bridge does (frozen, not writable), sends every invoke to the test through the
// exposed binding, and keeps the listeners so the test can deliver events.
function bridgeInitScript() {
  const listeners = new Map();
  let nextId = 1;
  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('command name must be a string');
    let text;
    try {
      text = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return window.__vantoroTestInvoke(cmd, text).then((answer) => {
      if (answer.ok) return answer.value === undefined ? null : answer.value;
      throw answer.error;
    });
  }
  function unlisten(event, id) {
    listeners.delete(id);
    return invoke('event.unlisten', { event, eventId: id });
  }
  async function listen(event, handler) {
    if (typeof event !== 'string' || typeof handler !== 'function') throw 'listen needs an event name and a function';
    const id = nextId++;
    listeners.set(id, { event, handler });
    try {
      await invoke('event.listen', { event, handler: id });
    } catch (e) {
      listeners.delete(id);
      throw e;
    }
    return () => unlisten(event, id);
  }
  function deliver(event, payload) {
    let delivered = 0;
    for (const [id, entry] of Array.from(listeners)) {
      if (entry.event !== event) continue;
      delivered += 1;
      try {
        entry.handler({ event, id, payload: JSON.parse(JSON.stringify(payload)) });
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
    return delivered;
  }
  function listenerCount(event) {
    let n = 0;
    for (const entry of listeners.values()) if (entry.event === event) n += 1;
    return n;
  }
  function convertFileSrc(p) {
    return 'vantoro-asset://localhost/' + encodeURIComponent(String(p));
  }
  const api = Object.freeze({ isShell: true, invoke, listen, unlisten, convertFileSrc });
  Object.defineProperty(window, '__VANTORO__', { value: api, writable: false, configurable: false });
  Object.defineProperty(window, '__VANTORO_TEST__', {
    value: Object.freeze({ deliver, listenerCount }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}

class Bridge {
  constructor(page, handlers) {
    this.page = page;
    this.handlers = handlers;
    this.calls = [];
    this.waiters = [];
  }

  // Replaces or adds handlers: { command: (args, call) => value | Promise<value> }.
  // A handler throws `reject(value)` / `errorPayload(code, message)` to make the page's
  // invoke reject; any other thrown error rejects with its message text.
  handle(more) {
    Object.assign(this.handlers, more);
  }

  async _answer(cmd, argsText) {
    const args = JSON.parse(argsText);
    const call = { cmd, args, at: this.calls.length };
    this.calls.push(call);
    for (const w of [...this.waiters]) {
      if (w.match(call)) {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        w.resolve(call);
      }
    }
    const handler = this.handlers[cmd];
    if (!handler) {
      return { ok: false, error: { code: 'TEST_BRIDGE', message: `test bridge: no answer for \`${cmd}\`` } };
    }
    try {
      const value = await handler(args, call);
      return { ok: true, value: value === undefined ? null : JSON.parse(JSON.stringify(value)) };
    } catch (e) {
      if (e instanceof BridgeReject) return { ok: false, error: e.value };
      return { ok: false, error: String(e && e.message ? e.message : e) };
    }
  }

  // The recorded invokes of one command (or all), in order: [{ cmd, args, at }].
  callsOf(cmd) {
    return cmd ? this.calls.filter((c) => c.cmd === cmd) : [...this.calls];
  }

  // The command names sent, in order, leaving out the event plumbing and the silent update
  // check the desktop page makes three seconds after its start (which may fall inside any
  // test's window; the tests of that check read callsOf).
  commands() {
    return this.calls.map((c) => c.cmd).filter((c) => !BACKGROUND_COMMANDS.has(c));
  }

  // Waits for the next (or an already recorded, when `since` is given) call of `cmd`
  // whose args satisfy `pred`.
  waitForCall(cmd, { pred = () => true, since = null, timeout = 5000 } = {}) {
    const match = (c) => c.cmd === cmd && pred(c.args);
    if (since !== null) {
      const seen = this.calls.slice(since).find(match);
      if (seen) return Promise.resolve(seen);
    }
    return new Promise((resolve, rejectFn) => {
      const w = { match, resolve };
      this.waiters.push(w);
      setTimeout(() => {
        const i = this.waiters.indexOf(w);
        if (i >= 0) {
          this.waiters.splice(i, 1);
          rejectFn(new Error(`no call of ${cmd} within ${timeout} ms; sent: ${this.commands().join(', ')}`));
        }
      }, timeout);
    });
  }

  // Delivers an event to the page's listeners of that name; answers how many got it.
  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__VANTORO_TEST__.deliver(e, p), [event, payload]);
  }

  // Number of page listeners currently registered for an event.
  listenerCount(event) {
    return this.page.evaluate((e) => window.__VANTORO_TEST__.listenerCount(e), event);
  }

  // Waits until the page listens to `event` (e.g. before emitting a native drop).
  async waitForListener(event, timeout = 5000) {
    await this.page.waitForFunction((e) => window.__VANTORO_TEST__.listenerCount(e) > 0, event, { timeout });
  }
}

// ---------------------------------------------------------------------------
// Sessions

function testStem(fileUrl) {
  const base = path.basename(fileURLToPath(fileUrl));
  return base.replace(/\.browser\.mjs$/, '').replace(/\.mjs$/, '');
}

// Starts the pieces a test file needs: the build (or the shared one), the server and one
// browser. `fileUrl` (import.meta.url of the test file) names its artefact folder.
export async function startHarness(fileUrl) {
  const distDir = await buildPage();
  const server = await startServer(distDir);
  const browser = await launchBrowser();
  const artifactDir = path.join(ARTIFACT_DIR, fileUrl ? testStem(fileUrl) : 'misc');
  await fsp.mkdir(artifactDir, { recursive: true });
  const ownBuild = !process.env.VANTORO_PAGE_DIST;

  return {
    url: server.url,
    browser,
    artifactDir,

    // Opens the page in a fresh context.
    //   mode 'preview' (default): an ordinary browser, the preview back end answers.
    //   mode 'desktop': window.__VANTORO__ is the injected test bridge; `bootstrap` is
    //     the payload of bootstrap_studio (default: bootstrapPayload()), `handlers`
    //     add to or replace defaultHandlers(bootstrap).
    //   viewport: { width, height } (default 1440 × 900); deviceScaleFactor (default 1).
    //   wait: 'studio' (default; until the top bar is shown), 'none', or a CSS selector.
    //   clock: true installs Playwright's clock before the page loads (page.clock.fastForward).
    async open({
      mode = 'preview',
      bootstrap,
      handlers = {},
      viewport = { width: 1440, height: 900 },
      deviceScaleFactor = 1,
      wait = 'studio',
      clock = false,
    } = {}) {
      const context = await browser.newContext({ viewport, deviceScaleFactor, locale: 'zh-CN', serviceWorkers: 'block' });
      await context.route('**/*', (route) => {
        const u = route.request().url();
        if (u.startsWith(server.url + '/') || u.startsWith('data:') || u.startsWith('blob:')) return route.continue();
        return route.abort('blockedbyclient');
      });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e && e.stack ? e.stack : e)));
      page.on('console', (m) => {
        if (m.type() === 'error') errors.push(m.text());
      });
      let bridge = null;
      if (mode === 'desktop') {
        const boot = bootstrap || bootstrapPayload();
        bridge = new Bridge(page, { ...defaultHandlers(boot), ...handlers });
        await page.exposeFunction('__vantoroTestInvoke', (cmd, argsText) => bridge._answer(cmd, argsText));
        await page.addInitScript(bridgeInitScript);
      } else if (mode !== 'preview') {
        throw new Error(`unknown mode ${mode}`);
      }
      // The page's timers under the test's control (time still flows on its own).
      if (clock) await page.clock.install();
      await page.goto(server.url + '/');
      if (wait === 'studio') await page.locator('[data-testid="top-bar"]').waitFor({ timeout: 10000 });
      else if (wait !== 'none') await page.locator(wait).first().waitFor({ state: 'attached', timeout: 10000 });

      return {
        page,
        context,
        bridge,
        errors,
        // Saves a screenshot as a test artefact and answers its path.
        async shot(name, target) {
          const file = path.join(artifactDir, `${name}.png`);
          await (target || page).screenshot({ path: file, animations: 'disabled' });
          return file;
        },
        // The theme attribute of the root element.
        theme: () => page.evaluate(() => document.documentElement.getAttribute('data-theme')),
        // The texts of the notices on screen, oldest first.
        toasts: () => page.locator('[data-testid="toast"]').allInnerTexts(),
        close: () => context.close(),
      };
    },

    async close() {
      await browser.close().catch(() => {});
      await server.close();
      if (ownBuild) await fsp.rm(distDir, { recursive: true, force: true });
    },
  };
}
