// The page's facade against the back end's command table: every command the dispatcher knows is
// reachable through the facade with exactly the argument keys the dispatcher reads, so neither
// side can change a name or a key alone.
//
// The table is read from the dispatcher's source (src/lib/dispatcher.cpp). Everything that knows
// how that file is laid out is in `readDispatcherTable` below: when the dispatcher changes shape,
// adjust that one function.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';
import { studioApi } from '../../../src/api/studioApi';
import { FACADE_CALLS } from './facadeCalls';
import { installFakeShell, removeFakeShell } from './fakeShell';

const DISPATCHER = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../../src/lib/dispatcher.cpp');

/** Commands of the back end that the page deliberately has no method for. */
const WITHOUT_METHOD = ['list_personas', 'load_template_library'];

interface CommandEntry {
  name: string;
  keys: string[];
}

/** The body of the function that starts at `open` (the index of its opening brace). */
function braceBlock(source: string, open: number): string {
  let depth = 0;
  for (let i = open; i < source.length; i += 1) {
    if (source[i] === '{') depth += 1;
    else if (source[i] === '}') {
      depth -= 1;
      if (depth === 0) return source.slice(open + 1, i);
    }
  }
  throw new Error(`unbalanced braces after offset ${open}`);
}

/**
 * The dispatcher's command names with the argument keys each handler reads, in table order.
 * Today: a table of `sync_entry("name", fn)` / `task_entry("name", fn)`; each `fn` is defined as
 * `VANTORO_SYNC(fn) { … }` or `Task<Answer> fn(TaskCall call) { … }` and reads its arguments
 * through an `ArgReader v(…)` as `v.kind("key")`; `v.bytes()` reads the key "bytes".
 */
function readDispatcherTable(source: string): CommandEntry[] {
  const entries: CommandEntry[] = [];
  for (const m of source.matchAll(/\b(?:sync|task)_entry\(\s*"([a-z_]+)"\s*,\s*(\w+)\s*\)/g)) {
    const [, name, fn] = m;
    const definition = new RegExp(`(?:VANTORO_SYNC\\(\\s*${fn}\\s*\\)|Task<Answer>\\s+${fn}\\s*\\([^)]*\\))\\s*\\{`);
    const found = definition.exec(source);
    if (!found) throw new Error(`no definition of ${fn} (command ${name}) in the dispatcher`);
    const body = braceBlock(source, found.index + found[0].length - 1);
    const keys: string[] = [];
    for (const reader of body.matchAll(/\bArgReader\s+(\w+)\s*\(/g)) {
      const v = reader[1];
      for (const read of body.matchAll(new RegExp(`\\b${v}\\.(\\w+)\\(\\s*(?:"([^"]*)")?\\s*\\)`, 'g'))) {
        const [, kind, key] = read;
        if (kind === 'refused' || kind === 'refusal_text') continue;
        if (key !== undefined) keys.push(key);
        else if (kind === 'bytes') keys.push('bytes');
        else throw new Error(`${name}: cannot tell the key of ${v}.${kind}()`);
      }
    }
    entries.push({ name, keys });
  }
  return entries;
}

afterEach(() => removeFakeShell());

describe('the facade and the dispatcher command table', () => {
  const table = readDispatcherTable(readFileSync(DISPATCHER, 'utf8'));
  const byName = new Map(table.map((e) => [e.name, e]));

  it('reads the table of the dispatcher', () => {
    // A reader that no longer understands the file finds nothing; make that loud.
    expect(table.length).toBeGreaterThan(0);
    expect(byName.get('load_project')?.keys).toEqual(['projectId']);
    expect(byName.get('import_ad_hoc_image_bytes')?.keys).toEqual(['bytes']);
  });

  it('every command of the dispatcher has a facade method, but the two the page never calls', async () => {
    const shell = installFakeShell();
    for (const c of FACADE_CALLS) await (studioApi[c.method] as (...a: unknown[]) => Promise<unknown>)(...c.args());
    const reached = new Set(shell.commands().map((c) => c.cmd));
    const missing = table.map((e) => e.name).filter((n) => !reached.has(n));
    expect(missing.sort()).toEqual([...WITHOUT_METHOD].sort());
    const unknown = [...reached].filter((n) => !byName.has(n));
    expect(unknown).toEqual([]);
  });

  it.each(FACADE_CALLS)('$what sends exactly the keys the dispatcher reads for $cmd', async (c) => {
    const shell = installFakeShell();
    await (studioApi[c.method] as (...a: unknown[]) => Promise<unknown>)(...c.args());
    const [sent] = shell.commands();
    const entry = byName.get(sent.cmd);
    expect(entry, `${sent.cmd} is not a command of the dispatcher`).toBeDefined();
    expect(Object.keys(sent.args).sort()).toEqual([...entry!.keys].sort());
  });
});
