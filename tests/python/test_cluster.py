"""The cluster batch on a real Dask scheduler and three one-thread workers on
127.0.0.1: every output once, complete and byte for byte bkgremoval's, also
when a worker is killed mid-batch, with the bytes shipped, and resumed."""

import contextlib
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy
import pytest

from conftest import document_page, program, run, save_png

PAGES = 40
OPTIONS = ["--png-level", "9"]  # slower pages, so that the kill meets work in flight


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"no {what} after {seconds} s")
        time.sleep(0.02)


@contextlib.contextmanager
def dask_processes(folder, workers):
    """A dask-scheduler and that many dask-worker processes of one thread
    each, without nannies (a killed worker stays dead), on loopback only:
    (address, scheduler, workers).  Should the test itself be killed, the
    scheduler ends once idle for two minutes and the workers soon after it."""
    env = dict(os.environ, OMP_NUM_THREADS="1", DASK_DISTRIBUTED__WORKER__DAEMON="False")
    scheduler_file = folder / "scheduler.json"
    processes = []

    def start(args, name):
        log = open(folder / f"{name}.log", "w")
        processes.append(subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, env=env,
                                          start_new_session=True))
        return processes[-1]

    try:
        scheduler = start([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host",
                           "127.0.0.1", "--port", "0", "--no-dashboard", "--idle-timeout", "120",
                           "--scheduler-file", str(scheduler_file)],
                          "scheduler")
        wait_for(lambda: scheduler_file.exists() and scheduler_file.stat().st_size > 0, 30,
                 "scheduler file")
        address = json.loads(scheduler_file.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:")
        started = [start([sys.executable, "-m", "distributed.cli.dask_worker", address,
                          "--nthreads", "1", "--no-nanny", "--host", "127.0.0.1",
                          "--death-timeout", "20",
                          "--no-dashboard", "--local-directory", str(folder / f"w{i}")],
                         f"worker{i}") for i in range(workers)]
        yield address, scheduler, started
    finally:
        for process in processes:
            if process.poll() is None:
                process.terminate()
        for process in processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


@pytest.fixture(scope="module")
def cluster(tmp_path_factory, request):
    """Three workers and their scheduler, and a client of them.  The pages
    are made while the workers start."""
    with dask_processes(tmp_path_factory.mktemp("cluster"), 3) as (address, _, workers):
        request.getfixturevalue("pages")
        from distributed import Client
        client = Client(address, timeout=30)
        client.wait_for_workers(3, timeout=30)
        yield address, client, workers
        client.close()


@pytest.fixture(scope="module")
def pages(tmp_path_factory):
    """40 pages, grey and colour, lit evenly and in shade, and what bkgremoval
    makes of them with the same options."""
    folder = tmp_path_factory.mktemp("pages")
    inputs = folder / "in"
    inputs.mkdir()
    rng = numpy.random.default_rng(40)
    for index in range(PAGES):
        page = document_page(rng, 900, 700, 1 + 2 * (index % 2), shade=(index % 3) * 40)
        save_png(page, inputs / f"page{index:02d}.png")
    expected = folder / "expected"
    run([program("bkgremoval"), "-q", *OPTIONS, str(inputs), "--out-dir", str(expected)])
    return inputs, expected


def writing_into(pid, folder):
    """True when the process has a temporary output in folder open."""
    try:
        targets = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
    except OSError:  # it just opened or closed one
        return False
    return any(t.startswith(f"{folder}/.nuv-partial-") for t in targets)


# The batch as started from a terminal, where Ctrl-C raises KeyboardInterrupt:
# a shell without job control starts its background commands with SIGINT
# ignored, which Python then leaves so.
INTERRUPTIBLE = ("import runpy, signal; signal.signal(signal.SIGINT, signal.default_int_handler); "
                 "runpy.run_module('nuv_bkgremoval.cluster', run_name='__main__')")


def cluster_command(address, *args, cwd=None):
    return subprocess.Popen(
        [sys.executable, "-c", INTERRUPTIBLE, "--scheduler", address, *map(str, args)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=cwd)


def finish(batch, seconds):
    """The batch's standard output and error; one still running after
    seconds is killed, so that a hang fails the test and ends with it."""
    try:
        return batch.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        batch.kill()
        batch.communicate()
        raise


def running_batch(address, inputs, outputs, complete):
    """The batch of the pages into outputs, once that many outputs are there."""
    batch = cluster_command(address, inputs, "--out-dir", outputs, *OPTIONS)
    wait_for(lambda: outputs.exists() and
             sum(not name.startswith(".") for name in os.listdir(outputs)) >= complete, 50,
             f"{complete} outputs")
    return batch


def assert_same_outputs(outputs, expected):
    names = sorted(os.listdir(outputs))
    assert names == sorted(os.listdir(expected)), "outputs missing, doubled or left half-written"
    for name in names:
        assert (outputs / name).read_bytes() == (expected / name).read_bytes(), name


def test_a_killed_worker_costs_only_its_pages(cluster, pages, tmp_path):
    address, client, workers = cluster
    inputs, expected = pages
    outputs = tmp_path / "out"
    batch = running_batch(address, inputs, outputs, 6)
    # Killed while it writes a page, whose half-written temporary it leaves.
    victim = None

    def writer_found():
        nonlocal victim
        victim = next((w for w in workers if writing_into(w.pid, outputs)), None)
        return victim is not None

    wait_for(writer_found, 20, "worker writing a page")
    os.kill(victim.pid, signal.SIGKILL)
    stdout, stderr = batch.communicate(timeout=50)
    assert batch.returncode == 0, stderr
    assert victim.wait(timeout=5) == -signal.SIGKILL
    assert_same_outputs(outputs, expected)
    page_lines = [line for line in stdout.splitlines() if " page 1/1: " in line]
    assert sorted(page_lines) == sorted(set(page_lines)) and len(page_lines) == PAGES
    assert stdout.splitlines()[-1].startswith(f"{PAGES} pages of {PAGES} files whitened")


def test_shipped_bytes_and_a_resumed_batch(cluster, pages, tmp_path):
    from nuv_bkgremoval.cluster import whiten_on_cluster

    _, client, _ = cluster
    inputs, expected = pages
    outputs = tmp_path / "out"
    result = whiten_on_cluster(client, [inputs], outputs, ship_bytes=True, png_level=9)
    assert result.ok and len(result.written) == PAGES and result.pages == PAGES
    assert_same_outputs(outputs, expected)

    # As after Ctrl-C: some outputs missing, one older than its input.
    for index in (3, 17, 38):
        (outputs / f"page{index:02d}.png").unlink()
    stale = outputs / "page20.png"
    os.utime(stale, (1, 1))
    kept = {name: (outputs / name).stat().st_mtime_ns for name in os.listdir(outputs)}
    result = whiten_on_cluster(client, [inputs], outputs, skip_existing=True, png_level=9)
    assert sorted(Path(path).name for path in result.written) == [
        "page03.png", "page17.png", "page20.png", "page38.png"]
    assert len(result.skipped) == PAGES - 4
    for name, mtime in kept.items():
        if name != "page20.png":
            assert (outputs / name).stat().st_mtime_ns == mtime, f"{name} was written again"
    assert_same_outputs(outputs, expected)


def test_bad_inputs_are_named_and_the_rest_done(cluster, pages, tmp_path):
    address, _, _ = cluster
    inputs, expected = pages
    broken = tmp_path / "broken.png"
    broken.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(30))
    # Named as an input, a FIFO is refused as the command refuses it, also
    # by a client that reads the inputs itself, which must not wait for a
    # writer.
    fifo = tmp_path / "pipe.png"
    os.mkfifo(fifo)
    outputs = tmp_path / "out"
    for ship in ([], ["--ship-bytes"]):
        batch = cluster_command(address, inputs / "page00.png", broken, tmp_path / "missing.png",
                                fifo, "--out-dir", outputs, *OPTIONS, *ship)
        _, stderr = finish(batch, 50)
        assert batch.returncode == 1
        assert f"bkgremoval: {broken}:" in stderr and f"{tmp_path / 'missing.png'}:" in stderr
        assert f"bkgremoval: {fifo}: not a regular file" in stderr, ship
        assert sorted(os.listdir(outputs)) == ["page00.png"]
        assert (outputs / "page00.png").read_bytes() == (expected / "page00.png").read_bytes()
    usage = cluster_command(address, inputs, "--out-dir", outputs, "--strength", "101")
    _, stderr = usage.communicate(timeout=30)
    assert usage.returncode == 2 and "--strength takes auto" in stderr
    # -n is --no-clobber, which a cluster batch takes as the command does.
    kept = cluster_command(address, inputs / "page00.png", "--out-dir", outputs, "-n")
    _, stderr = kept.communicate(timeout=30)
    assert kept.returncode == 0, stderr
    assert f"{outputs / 'page00.png'} exists; left as it is (--no-clobber)" in stderr


def test_shipped_page_images_that_exist_are_left_as_the_command_leaves_them(cluster, pages,
                                                                           tmp_path):
    """--no-clobber and --skip-existing look at a PDF's page images beside
    the client's output, which the worker whitening the shipped bytes in its
    own folder cannot see."""
    from nuv_bkgremoval.cluster import whiten_on_cluster

    _, client, _ = cluster
    inputs, _ = pages
    source = tmp_path / "in"
    source.mkdir()
    run(["img2pdf", "--output", str(source / "scan.pdf"),
         *(str(inputs / f"page{index:02d}.png") for index in range(3))])
    outputs = tmp_path / "out"
    outputs.mkdir()
    first, second, third = (outputs / f"scan-p00{page}.png" for page in (1, 2, 3))
    first.write_bytes(b"kept")
    stale = second
    stale.write_bytes(b"older than the document")
    os.utime(stale, (1, 1))
    result = whiten_on_cluster(client, [source], outputs, ship_bytes=True, format="png",
                               skip_existing=True)
    assert result.ok, result.problems
    assert first.read_bytes() == b"kept"
    assert second.read_bytes()[1:4] == b"PNG" and third.read_bytes()[1:4] == b"PNG"
    assert result.pages == 2

    second.write_bytes(b"kept too")
    result = whiten_on_cluster(client, [source], outputs, ship_bytes=True, format="png",
                               no_clobber=True)
    assert result.ok and result.pages == 0, result.problems
    assert first.read_bytes() == b"kept" and second.read_bytes() == b"kept too"
    assert f"{first} exists; left as it is (--no-clobber)" in result.problems
    assert sorted(os.listdir(outputs)) == ["scan-p001.png", "scan-p002.png", "scan-p003.png"]


class Stream(io.StringIO):
    """A standard stream that is a terminal or not."""

    def __init__(self, terminal):
        super().__init__()
        self.terminal = terminal

    def isatty(self):
        return self.terminal


def test_progress_follows_the_commands_modes(cluster, pages, tmp_path, monkeypatch):
    """The bar for the whole batch where --progress asks for it, on a terminal
    by default, on the standard error of the moment; the page lines in every
    mode but -q."""
    from nuv_bkgremoval.cluster import main

    address, _, _ = cluster
    inputs, _ = pages
    sources = [str(inputs / f"page{index:02d}.png") for index in range(3)]
    for number, (words, on_terminal, bar) in enumerate([
        ([], True, True), (["--progress", "auto"], False, False),
        (["--progress", "none"], True, False), (["--progress=lines"], True, False),
        (["--progress", "bar"], False, True), (["-q", "--progress", "bar"], True, False),
    ]):
        stdout, stderr = Stream(on_terminal), Stream(on_terminal)
        monkeypatch.setattr(sys, "stdout", stdout)
        monkeypatch.setattr(sys, "stderr", stderr)
        status = main(["--scheduler", address, *sources, "--out-dir", str(tmp_path / str(number)),
                       *words])
        monkeypatch.undo()
        errors = stderr.getvalue()
        assert status == 0, errors
        assert ("\rfile 3/3, 3 pages, " in errors) == bar, (words, on_terminal, errors)
        if bar:  # and cleared at the end
            assert errors.rindex("\r\033[K") > errors.rindex("\rfile 3/3"), errors
        page_lines = sum(" page 1/1: " in line for line in stdout.getvalue().splitlines())
        assert page_lines == (0 if "-q" in words else 3), words


def test_ctrl_c_stops_the_batch_and_skip_existing_goes_on(cluster, pages, tmp_path):
    address, client, _ = cluster
    inputs, expected = pages
    outputs = tmp_path / "out"
    batch = running_batch(address, inputs, outputs, 2)
    batch.send_signal(signal.SIGINT)
    _, stderr = finish(batch, 30)
    assert batch.returncode == 130, stderr
    assert "interrupted; the files the workers had begun are finished, the rest not started" \
        in stderr
    # What had begun ends on the workers and is written whole; nothing else starts.
    # A task the client cancelled leaves the scheduler's books at once, while
    # its worker thread still writes: the workers themselves say when they
    # have ended what they ran (a listing for temporaries could miss a page
    # that had not yet opened its own).
    wait_for(lambda: not any(client.run(lambda dask_worker: len(dask_worker.state.executing))
                             .values()), 30, "idle workers")
    names = sorted(os.listdir(outputs))
    assert 2 <= len(names) < PAGES and not any(name.startswith(".") for name in names)
    for name in names:
        assert (outputs / name).read_bytes() == (expected / name).read_bytes(), name
    kept = {name: (outputs / name).stat().st_mtime_ns for name in names}

    resumed = cluster_command(address, inputs, "--out-dir", outputs, "--skip-existing",
                              *OPTIONS)
    stdout, stderr = finish(resumed, 50)
    assert resumed.returncode == 0, stderr
    assert f"; {len(names)} left as they were" in stdout.splitlines()[-1]
    assert_same_outputs(outputs, expected)
    for name, mtime in kept.items():
        assert (outputs / name).stat().st_mtime_ns == mtime, f"{name} was written again"


def test_names_that_are_not_utf8_are_whitened_and_printed_as_they_are(cluster, pages, tmp_path):
    """Latin-1 names from an old archive: planned, sent to the workers,
    written and printed with the bytes the file system has, also where the
    client's standard output would refuse what is not UTF-8."""
    from nuv_bkgremoval.cluster import whiten_on_cluster

    address, client, _ = cluster
    inputs, expected = pages
    source = os.fsencode(tmp_path) + b"/Scans \xe9t\xe9"
    os.mkdir(source)
    names = [b"r\xe9sum\xe9.png", b"page00.png"]
    for name in names:
        shutil.copy(inputs / "page00.png", source + b"/" + name)
    for number, ship in enumerate([False, True]):
        outputs = os.fsencode(tmp_path) + b"/sortie \xe0 %d" % number
        result = whiten_on_cluster(client, [source], outputs, ship_bytes=ship, png_level=9)
        assert result.ok and result.pages == 2, result.problems
        assert sorted(result.written) == sorted(os.fsdecode(outputs + b"/" + n) for n in names)
        for name in names:
            with open(outputs + b"/" + name, "rb") as written:
                assert written.read() == (expected / "page00.png").read_bytes(), (ship, name)
    outputs = os.fsencode(tmp_path) + b"/sortie \xe0 cli"
    done = subprocess.run(
        [sys.executable, "-m", "nuv_bkgremoval.cluster", "--scheduler", address, source,
         "--out-dir", outputs, *OPTIONS], capture_output=True, timeout=50,
        env=dict(os.environ, PYTHONIOENCODING="utf-8:strict"))
    assert done.returncode == 0, done.stderr
    assert source + b"/r\xe9sum\xe9.png page 1/1: " in done.stdout
    assert sorted(os.listdir(outputs)) == sorted(names)


def test_relative_paths_name_the_clients_files_not_the_workers(cluster, pages, tmp_path):
    """Workers started in another folder, which holds other files under the
    same relative names: the batch reads and writes the client's."""
    address, client, _ = cluster
    inputs, expected = pages
    here, elsewhere = tmp_path / "client", tmp_path / "worker"
    for folder, page in ((here, "page00.png"), (elsewhere, "page01.png")):
        (folder / "in").mkdir(parents=True)
        shutil.copy(inputs / page, folder / "in" / "page.png")
    folders = client.run(os.getcwd)
    client.run(os.chdir, str(elsewhere))
    try:
        batch = cluster_command(address, "in", "--out-dir", "out", *OPTIONS, cwd=here)
        stdout, stderr = finish(batch, 50)
    finally:
        for worker, folder in folders.items():
            client.run(os.chdir, folder, workers=[worker])
    assert batch.returncode == 0, stderr
    assert (here / "out" / "page.png").read_bytes() == (expected / "page00.png").read_bytes()
    assert not (elsewhere / "out").exists()
    assert stdout.startswith("in/page.png page 1/1: "), stdout
    # Absolute paths need no working folder: the client's may be gone.
    gone = tmp_path / "gone"
    gone.mkdir()
    batch = cluster_command(address, here / "in", "--out-dir", here / "again", *OPTIONS, cwd=gone)
    gone.rmdir()
    stdout, stderr = finish(batch, 50)
    assert batch.returncode == 0, stderr
    assert (here / "again" / "page.png").read_bytes() == (expected / "page00.png").read_bytes()


def test_a_scheduler_address_or_wait_that_cannot_be_used_is_a_usage_error(tmp_path):
    sources = tmp_path / "in"
    sources.mkdir()
    for address, reason in [("127.0.0.1", "missing port number"), ("tls://127.0.0.1:1", "TLS")]:
        batch = cluster_command(address, sources, "--out-dir", tmp_path / "out")
        _, stderr = finish(batch, 30)
        assert batch.returncode == 2, stderr
        assert stderr.startswith(f"bkgremoval: cannot use the scheduler address {address}: ")
        assert reason in stderr and "Traceback" not in stderr, stderr
    for seconds in ["nan", "inf", "-1", "0", "soon"]:
        batch = cluster_command("tcp://127.0.0.1:1", "--connect-timeout", seconds, sources,
                                "--out-dir", tmp_path / "out")
        _, stderr = finish(batch, 30)
        assert batch.returncode == 2, stderr
        assert (f"--connect-timeout: takes a number of seconds above 0, not '{seconds}'"
                in stderr), stderr


def test_only_the_batchs_own_temporaries_are_removed(cluster, pages, tmp_path):
    """The temporaries a dead worker may leave are found by the outputs'
    names, which may hold what a pattern reads as wildcards: those of other
    files, which another program may be writing, stay."""
    from nuv_bkgremoval.cluster import whiten_on_cluster

    _, client, _ = cluster
    inputs, expected = pages
    sources = tmp_path / "in"
    sources.mkdir()
    for name in ("page[1].png", "*.png"):
        shutil.copy(inputs / "page00.png", sources / name)
    outputs = tmp_path / "out"
    outputs.mkdir()
    others = [outputs / ".nuv-partial-page1.png.Ab12Cd", outputs / ".nuv-partial-x.png.Ef34Gh"]
    for other in others:
        other.write_bytes(b"another program's output, being written")
    result = whiten_on_cluster(client, [sources], outputs, png_level=9)
    assert result.ok and result.pages == 2, result.problems
    assert all(other.exists() for other in others)
    assert (outputs / "page[1].png").read_bytes() == (expected / "page00.png").read_bytes()


def test_a_lost_scheduler_fails_the_files_not_done_and_says_why(pages, tmp_path):
    inputs, expected = pages
    with dask_processes(tmp_path, 1) as (address, scheduler, _):
        outputs = tmp_path / "out"
        batch = running_batch(address, inputs, outputs, 2)
        scheduler.kill()
        stdout, stderr = finish(batch, 60)
    assert batch.returncode == 1, stderr
    done = [line for line in stdout.splitlines() if " page 1/1: " in line]
    lost = [line for line in stderr.splitlines()
            if line.endswith(": no result: the connection to the scheduler was lost (restarted "
                             "or out of reach)")]
    assert lost and len(done) + len(lost) == PAGES, (len(done), len(lost), stderr[-3000:])
    assert stdout.splitlines()[-1].endswith(f"; {len(lost)} failed")
    # A page that was being written when the scheduler went may be there
    # too, but whole.
    for name in os.listdir(outputs):
        if not name.startswith("."):
            assert (outputs / name).read_bytes() == (expected / name).read_bytes(), name
