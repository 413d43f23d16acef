#!/usr/bin/python3
"""Pages per second of the cluster batch against bkgremoval --jobs, on one machine.

    bash scripts/bench.sh >/dev/null   # or any build; then, from the project's folder:
    /usr/bin/python3 bench/cluster-batch.py [--build build-release] [--pages 120] [--rounds 3]

Run by hand.  The same pages (copies of samples/book-page-colour.jpg, an A4
colour scan at 1955x3036, JPEG in and out, automatic strength and
background) are whitened by `bkgremoval --jobs N` on N processors
(taskset) and by the cluster batch on N dask-worker processes of one
thread each, one processor apiece, with the scheduler and the client on
processors of their own; N = 1, 2, 4, 8, with the files named to the
workers and with their bytes shipped.  All write into folders on the same
disk, and every output is checked against bkgremoval's.  Also measured:
tasks that do nothing, through the same scheduler and workers, which is
what the cluster costs per page beyond the work.  Best of --rounds each.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def best_of(rounds, action):
    times = []
    for _ in range(rounds):
        started = time.perf_counter()
        action()
        times.append(time.perf_counter() - started)
    return min(times)


def cores(first, count):
    return f"{first}-{first + count - 1}" if count > 1 else str(first)


class Cluster:
    """A scheduler on processor 0 and `workers` one-thread workers, each on a
    processor of its own from 2 on (the client takes 1)."""

    def __init__(self, folder, workers, env):
        self.processes = []
        scheduler_file = folder / f"scheduler-{workers}.json"
        self._start(["taskset", "-c", "0", sys.executable, "-m",
                     "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                     "--no-dashboard", "--scheduler-file", str(scheduler_file)], env)
        while not (scheduler_file.exists() and scheduler_file.stat().st_size):
            time.sleep(0.05)
        self.address = json.loads(scheduler_file.read_text())["address"]
        for index in range(workers):
            self._start(["taskset", "-c", str(2 + index), sys.executable, "-m",
                         "distributed.cli.dask_worker", self.address, "--nthreads", "1",
                         "--no-nanny", "--host", "127.0.0.1", "--no-dashboard",
                         "--local-directory", str(folder / f"w{index}")], env)
        from distributed import Client
        self.client = Client(self.address, timeout=60)
        self.client.wait_for_workers(workers, timeout=60)

    def _start(self, args, env):
        self.processes.append(subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))

    def close(self):
        self.client.close()
        for process in reversed(self.processes):
            process.terminate()
        for process in self.processes:
            process.wait()


def nothing(index):
    return index


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build-release")
    parser.add_argument("--pages", type=int, default=120)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--workers", default="1,2,4,8")
    args = parser.parse_args()
    build = (ROOT / args.build).resolve()
    sys.path.insert(0, str(build / "python"))
    from nuv_bkgremoval.cluster import whiten_on_cluster

    counts = [int(n) for n in args.workers.split(",")]
    if 2 + max(counts) > os.cpu_count():
        sys.exit(f"needs {2 + max(counts)} processors, this machine has {os.cpu_count()}")
    env = dict(os.environ, OMP_NUM_THREADS="1",
               PYTHONPATH=str(build / "python") + os.pathsep + os.environ.get("PYTHONPATH", ""))
    folder = Path(tempfile.mkdtemp(prefix="nuv-cluster-bench-"))
    try:
        inputs = folder / "in"
        inputs.mkdir()
        sample = ROOT / "samples" / "book-page-colour.jpg"
        for index in range(args.pages):
            shutil.copy(sample, inputs / f"page{index:04d}.jpg")
        command = str(build / "bin" / "bkgremoval")
        print(f"{args.pages} pages of {sample.name}, best of {args.rounds}, "
              f"load average {os.getloadavg()[0]:.1f} at the start")
        print("| processors | bkgremoval --jobs N | cluster, N workers | the same, --ship-bytes "
              "| cluster / bkgremoval | a page on a worker | empty tasks through the scheduler |")
        print("|---|---|---|---|---|---|---|")
        for count in counts:
            out = folder / f"command-{count}"

            def run_command():
                shutil.rmtree(out, ignore_errors=True)
                subprocess.run(["taskset", "-c", cores(2, count), command, "-q", "--jobs",
                                str(max(count, 1)), str(inputs), "--out-dir", str(out)],
                               check=True)

            command_seconds = best_of(args.rounds, run_command)
            cluster = Cluster(folder, count, env)
            try:
                client = cluster.client
                out_cluster = folder / f"cluster-{count}"

                def run_cluster():
                    shutil.rmtree(out_cluster, ignore_errors=True)
                    result = whiten_on_cluster(client, [inputs], out_cluster, jobs=1)
                    assert result.ok and len(result.written) == args.pages

                cluster_seconds = best_of(args.rounds, run_cluster)
                out_shipped = folder / f"shipped-{count}"

                def run_shipped():
                    shutil.rmtree(out_shipped, ignore_errors=True)
                    result = whiten_on_cluster(client, [inputs], out_shipped, jobs=1,
                                               ship_bytes=True)
                    assert result.ok and len(result.written) == args.pages

                shipped_seconds = best_of(args.rounds, run_shipped)
                for name in os.listdir(out):
                    for other in (out_cluster, out_shipped):
                        if (out / name).read_bytes() != (other / name).read_bytes():
                            sys.exit(f"{name}: the cluster wrote other bytes than bkgremoval")

                tasks = 2000

                def run_nothing():
                    futures = client.map(nothing, range(tasks), pure=False)
                    client.gather(futures)

                empty = best_of(args.rounds, run_nothing) / tasks
            finally:
                cluster.close()
            print(f"| {count} | {args.pages / command_seconds:.1f} pages/s | "
                  f"{args.pages / cluster_seconds:.1f} pages/s | "
                  f"{args.pages / shipped_seconds:.1f} pages/s | "
                  f"{command_seconds / cluster_seconds:.2f}× | "
                  f"{cluster_seconds * count / args.pages * 1000:.0f} ms | "
                  f"{1 / empty:.0f} per s ({empty * 1000:.2f} ms each) |")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
