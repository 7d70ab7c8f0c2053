"""Memory of the whole application: the proportional set size (Pss, shared
pages divided among the processes that map them) summed over vantoro-studio
and every process below it (its web and network processes), after start and
after 20 finished covers, against the bare WebKitGTK window of bench/startup
(an empty page loaded) in the same run.

    tests/shell/e2e/run_under_xvfb.sh tests/vault/keyring/with_keyring.sh \\
      python3 bench/startup/memory_bench.py --app build/dev/src/app/vantoro-studio \\
        --fake-server build/dev/tests/fake_kie/fake_kie_server \\
        --bare build/dev/bench/startup/bench_bare_window [--runs 3] [--detail] [--cover-size 1536x2048]

Each run starts the bare window with fresh home folders and reads its tree
3 s after its page has loaded; then the application (test build, driven by
WebKitWebDriver as in tests/e2e/window, the service hosts sent to the fake
Kie service) with fresh home folders, read 3 s after the studio is shown;
then, in the same window, the key is saved and one generator card is
dispatched five times with the four aspect ratios through the page (the fake
answers every task with a 1536 × 2048 PNG, the size of a 2K cover, or
--cover-size WxH); once the
20 covers are finished and listed in the history panel, the tree is read
again 3 s later. Prints one line per run and the medians.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "window"))
from studio import KEY, Studio, clean_env, wait_until  # noqa: E402

SETTLE = 3.0


def tree(root):
    parent = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        parent[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
    out = []
    for pid in parent:
        p = pid
        while p > 1 and p != root:
            p = parent.get(p, 0)
        if p == root:
            out.append(pid)
    return out


DETAIL = False


def pss_mib(root):
    total = 0
    parts = []
    for pid in tree(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            pss = own = 0
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss = int(line.split()[1])
                    elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                        own += int(line.split()[1])
            total += pss
            # Pss divides shared library pages among every process mapping them (also other
            # programs' WebKit processes); the private pages are the process's alone.
            parts.append(f"{name} {pss / 1024:.0f} (private {own / 1024:.0f})")
        except OSError:
            pass
    if DETAIL:
        print("  " + ", ".join(sorted(parts)) + " MiB", flush=True)
    return total / 1024.0


def bare_window(binary):
    home = tempfile.mkdtemp(prefix="vantoro-bench-bare-")
    try:
        proc = subprocess.Popen([binary], stdout=subprocess.PIPE, text=True, env=clean_env(home),
                                start_new_session=True)
        try:
            if not proc.stdout.readline().startswith("ready"):
                raise RuntimeError("the bare window did not report ready")
            time.sleep(SETTLE)
            return pss_mib(proc.pid)
        finally:
            os.killpg(proc.pid, 15)
            proc.wait()
            proc.stdout.close()
    finally:
        shutil.rmtree(home, ignore_errors=True)


def application(args):
    s = Studio(args, "memory-bench")
    try:
        s.start()
        time.sleep(SETTLE)
        after_start = pss_mib(s.app_pid())

        # A key may be left in the session's keyring by an earlier run.
        s.driver.find_all_xpath("//button[normalize-space(.)='配置 Kie 算力 Key' or normalize-space(.)='换Key']")[0].click()
        dialog = s.dialog("配置 Kie.ai 官方算力 API Key")
        s.field("Kie.ai API Key", within=dialog).type(KEY)
        s.click("验证并保存 Key", within=dialog)
        s.driver.wait_element(css='[data-testid="credits"]')
        s.show_all_cards(1)
        card = "//*[contains(@class, 'react-flow__node-generatorCard')]"
        s.fake.config(resultSize=list(args.cover_size))
        s.click("② 免传人像直接改模板", within=card)
        for ratio in ("4:3", "16:9", "9:16"):
            s.click("输出尺寸 " + ratio, within=card)
        for batch in range(1, 6):
            s.driver.wait_element(
                xpath=f"{card}//button[starts-with(normalize-space(.), '立即生成 · 共 4 张')]").click()
            wait_until(lambda: len(s.fake.created_tasks()) == 4 * batch, timeout=60, what=f"batch {batch} sent")
        wait_until(lambda: len(s.files_under("covers")) == 20, timeout=120, what="20 covers on disk")
        s.click("历史成片")
        wait_until(lambda: len(s.history_images()) == 20, timeout=60, what="20 covers in the history panel")
        time.sleep(SETTLE)
        return after_start, pss_mib(s.app_pid())
    finally:
        s.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--fake-server", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--detail", action="store_true", help="print each process's Pss as well")
    parser.add_argument("--cover-size", type=lambda t: tuple(int(v) for v in t.split("x")), default=(1536, 2048),
                        help="the size of every cover the fake service answers, WxH (default 1536x2048)")
    args = parser.parse_args()
    global DETAIL
    DETAIL = args.detail
    args.artifacts = tempfile.mkdtemp(prefix="vantoro-bench-shots-")
    bare, started, covers = [], [], []
    for run in range(1, args.runs + 1):
        bare.append(bare_window(args.bare))
        a, b = application(args)
        started.append(a)
        covers.append(b)
        print(f"run {run}: bare {bare[-1]:.1f} MiB, application after start {a:.1f} MiB "
              f"({a / bare[-1]:.2f}x), after 20 covers {b:.1f} MiB ({b / bare[-1]:.2f}x)", flush=True)
    mb, ms, mc = statistics.median(bare), statistics.median(started), statistics.median(covers)
    print(f"median: bare {mb:.1f} MiB, after start {ms:.1f} MiB ({ms / mb:.2f}x), "
          f"after 20 covers {mc:.1f} MiB ({mc / mb:.2f}x)")
    shutil.rmtree(args.artifacts, ignore_errors=True)


if __name__ == "__main__":
    main()
