"""convert_many over the bench photographs on a Dask LocalCluster of 1 and of N worker processes.
Usage: PYTHONPATH=<staged package> python3 bench/dask_convert.py BENCH [N]"""
import os
import pathlib
import sys
import tempfile
import time

from distributed import Client, LocalCluster

import fmtplug


def run(paths, workers):
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client, tempfile.TemporaryDirectory() as out:
        client.run(lambda: __import__("fmtplug").module_path())  # workers warm: the module is loaded
        # One timed run a cluster: the same tasks again would have the same keys, which Dask may
        # answer from what it still holds.
        start = time.perf_counter()
        results = fmtplug.convert_many(paths, out, to="png", client=client, compression=2)
        seconds = time.perf_counter() - start
        assert not [r for r in results if r.error], results
        return seconds


def main():
    bench = pathlib.Path(sys.argv[1])
    workers = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count()
    with tempfile.TemporaryDirectory() as links:
        paths = []
        for i in range(8):
            for f in sorted(bench.glob("photo*")):
                link = pathlib.Path(links) / f"{i}-{f.stem}-{f.suffix[1:]}{f.suffix}"
                link.symlink_to(f)
                paths.append(link)
        print(f"load average before: {os.getloadavg()}, {os.cpu_count()} cores, {len(paths)} files")
        one, many = run(paths, 1), run(paths, workers)
        print(f"Dask LocalCluster: 1 worker {one:.3f} s, {workers} workers {many:.3f} s, speed-up {one / many:.2f} "
              f"({one / many / workers:.2f} x linear)")
        print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
