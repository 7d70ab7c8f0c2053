#!/usr/bin/env python3
"""Interleaved start-ups of several window programs (or of one with other settings), for A/B
comparisons on a noisy machine: every round starts each variant once, in turn, with fresh XDG
folders, from the source folder, and times it from just before the start until its
'ready <CLOCK_MONOTONIC ns>' line (bench_bare_window, vantoro-studio --report-shown/--report-ready).
Prints the median, mean, min and max per variant.

usage: start_ab.py ROUNDS VARIANT...
  VARIANT = name|ENV=V,ENV2=V|project|program args...
  project 1: the start gets a copy of the 1,000-card project's data folder, taken from
  $VANTORO_BENCH_PROJECT_DIR/com.vantoro.studio (made by bench_studio with that variable set).
Run it under tests/shell/e2e/run_under_xvfb.sh tests/vault/keyring/with_keyring.sh."""
import os, sys, time, subprocess, tempfile, shutil, statistics, signal, select

SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROJ = os.path.join(os.environ.get('VANTORO_BENCH_PROJECT_DIR', ''), 'com.vantoro.studio')

def start(argv, env_extra, large, timeout=60):
    home = tempfile.mkdtemp(prefix='vantoro-ab-')
    env = {k: v for k, v in os.environ.items() if not k.startswith('XDG_') or k == 'XDG_RUNTIME_DIR'}
    for sub in ('data', 'cache', 'config'):
        os.makedirs(os.path.join(home, sub))
        env['XDG_%s_HOME' % sub.upper()] = os.path.join(home, sub)
    env.update(env_extra)
    if large:
        shutil.copytree(PROJ, os.path.join(home, 'data', 'com.vantoro.studio'))
    t0 = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    p = subprocess.Popen(argv, cwd=SRC, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         start_new_session=True)
    ms = None
    buf = b''
    end = time.time() + timeout
    while time.time() < end and ms is None:
        r, _, _ = select.select([p.stdout], [], [], 0.2)
        if not r:
            continue
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            break
        buf += chunk
        for line in buf.split(b'\n'):
            if line.startswith(b'ready '):
                ms = (int(line.split()[1]) - t0) / 1e6
                break
        buf = buf.rsplit(b'\n', 1)[-1]
    try:
        os.killpg(p.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    p.wait()
    for _ in range(100):
        try:
            os.killpg(p.pid, 0)
            time.sleep(0.02)
        except ProcessLookupError:
            break
    shutil.rmtree(home, ignore_errors=True)
    return ms

def main():
    runs = int(sys.argv[1])
    variants = []
    for spec in sys.argv[2:]:
        name, envs, large, cmd = spec.split('|', 3)
        env = dict(e.split('=', 1) for e in envs.split(',') if e)
        variants.append((name, cmd.split(), env, large == '1'))
    res = {v[0]: [] for v in variants}
    for i in range(runs):
        for name, argv, env, large in variants:
            ms = start(argv, env, large)
            res[name].append(ms)
            print(f'{i} {name} {ms}', file=sys.stderr, flush=True)
    for name, xs in res.items():
        ok = [x for x in xs if x is not None]
        if ok:
            print(f'{name:24s} n={len(ok)} median={statistics.median(ok):7.0f} mean={statistics.mean(ok):7.0f} '
                  f'min={min(ok):7.0f} max={max(ok):7.0f}')
        else:
            print(f'{name:24s} failed')

main()
