// A stand-in for the shell's bridge on window.__VANTORO__, with the same surface and event
// plumbing as the shell's bridge script; it records every invoke with its raw arguments.
export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: RecordedCall[];
  /** The calls without the event plumbing. */
  commands(): RecordedCall[];
  answer(cmd: string, fn: Answer): void;
  emit(event: string, payload: unknown): number;
  listenerCount(event: string): number;
}

let current: FakeShell | null = null;

export function installFakeShell(answers: Record<string, Answer> = {}): FakeShell {
  const calls: RecordedCall[] = [];
  const handlers = new Map<string, Answer>(Object.entries(answers));
  const listeners = new Map<number, { event: string; handler: (e: unknown) => void }>();
  let nextId = 1;

  const invoke = async (cmd: string, args?: Record<string, unknown>) => {
    const recorded = args ?? {};
    calls.push({ cmd, args: recorded });
    if (cmd === 'event.listen') return recorded.handler;
    if (cmd === 'event.unlisten') return null;
    const fn = handlers.get(cmd);
    if (!fn) return null;
    return fn(recorded);
  };
  const unlisten = (event: string, id: number) => {
    listeners.delete(id);
    return invoke('event.unlisten', { event, eventId: id });
  };
  const listen = async (event: string, handler: (e: unknown) => void) => {
    const id = nextId++;
    listeners.set(id, { event, handler });
    await invoke('event.listen', { event, handler: id });
    return () => unlisten(event, id);
  };
  const bridge = Object.freeze({
    isShell: true as const,
    invoke,
    listen,
    unlisten,
    convertFileSrc: (path: string) => `vantoro-asset://localhost/${encodeURIComponent(String(path))}`,
  });
  Object.defineProperty(window, '__VANTORO__', { value: bridge, configurable: true, writable: false });

  current = {
    calls,
    commands: () => calls.filter((c) => c.cmd !== 'event.listen' && c.cmd !== 'event.unlisten'),
    answer: (cmd, fn) => handlers.set(cmd, fn),
    emit: (event, payload) => {
      let n = 0;
      for (const [id, entry] of Array.from(listeners)) {
        if (entry.event !== event) continue;
        entry.handler({ event, id, payload });
        n += 1;
      }
      return n;
    },
    listenerCount: (event) => Array.from(listeners.values()).filter((l) => l.event === event).length,
  };
  return current;
}

export function removeFakeShell(): void {
  if ('__VANTORO__' in window) delete (window as { __VANTORO__?: unknown }).__VANTORO__;
  current = null;
}
