// The page's facade against the back end's command table: every command the dispatcher knows is
// reachable through the facade with exactly the argument keys the dispatcher reads, so neither
// side can change a name or a key alone.
//
// The table is read from the dispatcher's source (src/commands/dispatcher.cpp). Everything that knows
// how that file is laid out is in `readDispatcherTable` below: when the dispatcher changes shape,
// adjust that one function.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';
import { studioApi } from '../../../src/api/studioApi';
import { FACADE_CALLS } from './facadeCalls';
import { installFakeShell, removeFakeShell } from './fakeShell';

const DISPATCHER = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../../src/commands/dispatcher.cpp');

/** Commands of the back end that the page deliberately has no method for. */
const WITHOUT_METHOD = ['list_personas', 'load_template_library'];

interface CommandEntry {
  name: string;
  keys: string[];
}

/**
 * The dispatcher's command names with the argument keys each reads, in table order.
 * Today: a table of rows `command<&fn>("name", "key", …)` or `blocking_command<&fn>("name", "key", …)`,
 * one key per argument of the function, in the order the function takes them.
 */
function readDispatcherTable(source: string): CommandEntry[] {
  const entries: CommandEntry[] = [];
  const row = /\b(?:blocking_)?command<&[\w:]+>\(\s*"([a-z_]+)"((?:\s*,\s*"[^"]*")*)\s*\)/g;
  for (const m of source.matchAll(row)) {
    const [, name, rest] = m;
    const keys = [...rest.matchAll(/"([^"]*)"/g)].map((k) => k[1]);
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
