"""Whitening a batch of files on a Dask cluster, as bkgremoval whitens it.

    python3 -m nuv_bkgremoval.cluster --scheduler tcp://HOST:PORT INPUT... --out-dir DIR [OPTIONS]

The client plans the batch by the command's own rules (which file goes
where, --skip-existing, -r, --format, ...), hands each input file to the
cluster as one task and shows the progress of the whole batch.  Each
output is the one ``bkgremoval`` writes with the same options, byte for
byte, and appears only once complete.

Files on a shared filesystem (the default) are named to the workers, which
read the inputs and write the outputs themselves: the client and every
worker must see the inputs and the output folder under the same paths.
With --ship-bytes the client reads each input and sends its bytes, the
worker whitens them in its own scratch folder and sends the result back,
and the client writes it: for workers without the shared folder.

A worker that dies mid-batch costs only the files it was working on: the
scheduler runs them again on another worker, and the client removes what
the dead worker left half-written.  Ctrl-C stops the batch; files already
written stay, and a second run with --skip-existing goes on where it
stopped.

The scheduler's tcp:// address is unauthenticated: whoever can reach it
runs code on the workers.  Keep it on a trusted network, or use a tls://
address with Dask's certificate settings (distributed.comm.tls).

``whiten_on_cluster(client, inputs, out_dir, **options)`` does the same
from Python with a ``distributed.Client``.
"""

import argparse
import errno
import glob
import math
import os
import re
import shutil
import stat
import sys
import tempfile
import time
import warnings
from pathlib import Path

from . import _native, _option_words

__all__ = ["whiten_on_cluster", "BatchResult", "main"]

# What the cluster sets itself or cannot do: the destination of each job
# is the plan's, the standard streams are the client's.
_NOT_CLUSTER_OPTIONS = frozenset({"output", "o", "dry_run", "help", "h", "version", "progress"})


class BatchResult:
    """What a batch did: files whitened, left as they were and failed, and the
    problems (the command's messages) in the order they came."""

    def __init__(self):
        self.written = []   # outputs, in the order they were finished
        self.skipped = []   # outputs left alone (--skip-existing, --no-clobber)
        self.failed = []    # inputs that failed
        self.problems = []
        self.pages = 0
        self.seconds = 0.0

    @property
    def ok(self):
        return not self.failed

    def __repr__(self):
        return (f"BatchResult({len(self.written)} written, {len(self.skipped)} skipped, "
                f"{len(self.failed)} failed, {self.pages} pages, {self.seconds:.2f} s)")


# The command's line for a finished page ("NAME page 2/3: ..."), not a
# PDF's size line.
_PAGE_LINE = re.compile(r" page \d+/\d+: ")


def _page_count(lines):
    return sum(1 for line in lines if _PAGE_LINE.search(line))


# What runs on the workers.

def _whiten_in_place(words, job, named=None):
    """One planned job on the shared filesystem: the worker writes the output.
    named: the job's paths as the client's plan names them, for the lines,
    where job has them from the root."""
    lines, problems, failed = _native.run_command_jobs(words, [tuple(job)])
    if named is not None:
        # The longer first, in case one path begins with the other.
        pairs = sorted(zip(job[:2], named[:2]), key=lambda pair: -len(pair[0]))

        def rename(text):
            for absolute, given in pairs:
                text = text.replace(absolute, given)
            return text

        lines, problems = [rename(line) for line in lines], [rename(p) for p in problems]
    return {"lines": lines, "problems": problems, "failed": failed, "files": None}


def _from_the_root(job):
    """The job with its paths as the client means them: a worker would take a
    relative path from its own working folder, which need not be the
    client's.  Joined, not normalized, so that a '..' after a link goes
    where it goes for the client.  Absolute paths stand as they are, also
    for a client whose working folder has been removed."""
    rooted = [path if os.path.isabs(path) else os.path.join(os.getcwd(), path)
              for path in job[:2]]
    return (rooted[0], rooted[1], job[2], job[3])


def _scratch_folder():
    try:
        from distributed import get_worker
        parent = get_worker().local_directory
    except (ImportError, ValueError):
        parent = None
    return tempfile.mkdtemp(prefix="nuv-bkgremoval-", dir=parent)


def _whiten_shipped(words, job, data, left=()):
    """One job whose input arrives as bytes: whitened in the worker's own
    scratch folder, the outputs (one, or one per page) sent back as bytes.
    left names the page images that exist beside the client's output and
    that --no-clobber or --skip-existing leave: they stand in the scratch
    folder as empty files newer than the input, so that the command leaves
    them and says so, and are not sent back."""
    source_name, target = job[0], job[1]
    folder = _scratch_folder()
    try:
        inputs = os.path.join(folder, "in")
        outputs = os.path.join(folder, "out")
        os.mkdir(inputs)
        os.mkdir(outputs)
        # The input's own name, for its extension; the output's own name,
        # since the names of a PDF's pages derive from it.
        source = os.path.join(inputs, os.path.basename(source_name) or "input")
        with open(source, "wb") as stream:
            stream.write(data)
        for name in left:
            open(os.path.join(outputs, os.path.basename(name)), "wb").close()
        local = (source, os.path.join(outputs, os.path.basename(target)), job[2], False)
        lines, problems, failed = _native.run_command_jobs(words, [local])
        files = {}
        for name in sorted(os.listdir(outputs)):
            if name in left:
                continue
            with open(os.path.join(outputs, name), "rb") as stream:
                files[name] = stream.read()
        target_folder = os.path.dirname(target)
        rename = lambda text: text.replace(source, source_name).replace(
            outputs + os.sep, target_folder + os.sep if target_folder else "")
        return {"lines": [rename(line) for line in lines],
                "problems": [rename(problem) for problem in problems],
                "failed": failed, "files": files}
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# What runs on the client.

def _read_input(path):
    """The input's bytes.  Only a regular file, as the command reads: a FIFO
    would hold the client up until a writer came (it is opened without
    waiting for one), a device such as /dev/zero would never end."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    with os.fdopen(descriptor, "rb") as stream:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise OSError(errno.EINVAL, "not a regular file")
        return stream.read()


def _shipped_outputs(job, files):
    """Where the shipped results go: beside the planned output, under the names
    the worker gave them, which must be plain names that derive from it."""
    target = Path(job[1])
    stem = target.stem
    placed = []
    for name, data in files.items():
        if os.path.basename(name) != name or name in (".", "..") or not name.startswith(stem):
            raise OSError(f"{job[0]}: a worker sent back an output named {name!r}")
        placed.append((str(target.parent / name), data))
    return placed


def _remove_leftovers(jobs):
    """Temporaries that a dead worker left beside the outputs it was writing
    (the command names them .nuv-partial-NAME.XXXXXX); called once every job
    has ended, when nothing of this batch writes there any more."""
    for job in jobs:
        target = Path(job[1])
        # The names escaped: a "[1]" or "*" in one would match the
        # temporaries of other files, which another program may be writing.
        name, stem = glob.escape(target.name), glob.escape(target.stem)
        for pattern in (f".nuv-partial-{name}.??????",
                        f".nuv-partial-{stem}-p[0-9][0-9][0-9]*.??????"):
            for leftover in glob.glob(glob.escape(str(target.parent)) + os.sep + pattern):
                try:
                    os.unlink(leftover)
                except FileNotFoundError:
                    pass


def _print_line(text, stream):
    """Prints a line of the command's, which names files with the bytes the
    file system has, on a stream that may take only well-formed text (the
    standard output under a UTF-8 locale): as the command prints them."""
    try:
        print(text, file=stream, flush=True)
    except UnicodeEncodeError:
        buffer = getattr(stream, "buffer", None)
        if buffer is None:
            raise
        buffer.write(os.fsencode(text) + b"\n")
        buffer.flush()


class _Progress:
    """The batch's progress on the client: the command's page lines as files
    finish, and on a terminal a line of files done, pages and pages per second."""

    def __init__(self, total, quiet, stream, lines, bar):
        self.total = total
        self.done = 0
        self.pages = 0
        self.quiet = quiet
        self.stream = stream
        self.lines = lines
        self.started = time.monotonic()
        # As the command's --progress: auto is a bar on a terminal; the
        # per-page percentages of "lines" happen on the workers, so it shows
        # the page lines alone, as "none" does.
        self.bar = not quiet and (bar == "bar" or (bar == "auto" and stream.isatty()))

    def _clear(self):
        if self.bar:
            self.stream.write("\r\033[K")

    def file_done(self, result):
        self.done += 1
        self.pages += _page_count(result["lines"])
        self._clear()
        if not self.quiet:
            for line in result["lines"]:
                _print_line(line, self.lines)
        for problem in result["problems"]:
            print(f"bkgremoval: {problem}", file=self.stream, flush=True)
        self.draw()

    def problem(self, text):
        self._clear()
        print(f"bkgremoval: {text}", file=self.stream, flush=True)
        self.draw()

    def draw(self):
        if not self.bar:
            return
        seconds = time.monotonic() - self.started
        rate = self.pages / seconds if seconds > 0 else 0.0
        pages = f"{self.pages} page{'s' * (self.pages != 1)}"
        self.stream.write(f"\rfile {self.done}/{self.total}, {pages}, {rate:.1f} pages/s")
        self.stream.flush()

    def end(self):
        self._clear()
        if self.bar:
            self.stream.flush()


def _run(client, words, ship_bytes, quiet, bar="auto"):
    from distributed import as_completed

    started = time.monotonic()
    result = BatchResult()
    jobs, skipped, problems, files_failed = _native.plan_command(words)
    # The streams of the moment, which a caller may have redirected.
    progress = _Progress(len(jobs), quiet, sys.stderr, sys.stdout, bar)
    for problem in problems:
        progress.problem(problem)
        result.problems.append(problem)
    result.skipped = [job[1] for job in skipped]
    # Inputs that stand for nothing (a missing file) fail before any task.
    result.failed += problems[:files_failed]
    futures = {}
    pending = iter(jobs)

    def submit_next():
        """Submits the next job; False when there is none left."""
        for job in pending:
            if ship_bytes:
                data = _read_input_or_fail(job, result, progress)
                if data is None:
                    continue
                # The bytes travel inside the task, not scattered ahead: the
                # scheduler keeps them, so it can run the task again when its
                # worker dies.  The window below bounds what it holds.
                with warnings.catch_warnings():
                    warnings.filterwarnings("ignore", "Large object", UserWarning)
                    future = client.submit(_whiten_shipped, words, job, data,
                                           _native.page_images_left(words, tuple(job)),
                                           pure=False)
            else:
                future = client.submit(_whiten_in_place, words, _from_the_root(job), job,
                                       pure=False)
            futures[future] = job
            finished.add(future)
            return True
        return False

    finished = as_completed()
    # Named files cost the scheduler little: all at once.  Shipped bytes: a
    # few per worker thread in flight.
    window = len(jobs) if not ship_bytes else max(8, 2 * _threads(client))
    for _ in range(window):
        if not submit_next():
            break
    try:
        for future in finished:
            job = futures.pop(future)
            submit_next()
            try:
                outcome = future.result()
            except Exception as error:  # a task that failed on every worker it met
                outcome = {"lines": [], "problems": [f"{job[0]}: {_task_failure(error)}"],
                           "failed": 1, "files": None}
            if ship_bytes and not outcome["failed"]:
                try:
                    for path, data in _shipped_outputs(job, outcome["files"]):
                        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
                        _native.write_replacing(path, data)
                except OSError as error:
                    outcome["problems"].append(str(error))
                    outcome["failed"] = 1
            progress.file_done(outcome)
            result.problems += outcome["problems"]
            result.pages += _page_count(outcome["lines"])
            if outcome["failed"]:
                result.failed.append(job[0])
            else:
                result.written.append(job[1])
    except BaseException:
        # Tasks that already run go on to their end (Dask does not stop
        # them) and write complete outputs; the rest never start.
        client.cancel(list(futures))
        raise
    finally:
        progress.end()
    if not ship_bytes:
        _remove_leftovers(jobs)
    result.seconds = time.monotonic() - started
    return result


def _task_failure(error):
    """What a task's exception says about its file.  A scheduler that went
    away cancels every task it had (Dask's message is then the task's key)
    or breaks off a result on its way; a task that was running may still
    have written its output."""
    from concurrent.futures import CancelledError
    from distributed.comm import CommClosedError

    if isinstance(error, (CancelledError, CommClosedError)):
        return "no result: the connection to the scheduler was lost (restarted or out of reach)"
    return str(error) or type(error).__name__


def _threads(client):
    try:
        return sum(client.nthreads().values())
    except Exception:  # an old scheduler without the call
        return 1


def _read_input_or_fail(job, result, progress):
    try:
        return _read_input(job[0])
    except OSError as error:
        message = f"{job[0]}: {error.strerror or error}"
        progress.problem(message)
        result.problems.append(message)
        result.failed.append(job[0])
        return None


def whiten_on_cluster(client, inputs, out_dir, *, ship_bytes=False, quiet=True, **options):
    """Whiten the files `inputs` stand for into `out_dir` on the Dask cluster of
    `client` (a distributed.Client), as ``bkgremoval INPUT... --out-dir DIR``
    does with the same options.

    inputs
        Paths of files and folders (a folder stands for its image and PDF
        files; ``recursive=True`` walks its sub-folders too).
    options
        The command's options as for ``whiten_file``: ``strength``,
        ``background``, ``format``, ``skip_existing=True``, ``recursive=True``,
        ``png_level``, ``jobs`` (pages at once on each worker), ...
    ship_bytes
        Send each input's bytes to the workers and write the results here,
        for workers that do not see the shared folder.
    quiet
        False prints the command's page lines as files finish, and a
        progress line on a terminal.

    Returns a BatchResult.  Raises ValueError for options the command
    refuses and OSError when the plan cannot be made (an output folder that
    is a file, say); files that fail are named in the result, and the rest
    are still done.
    """
    for name in options:
        if name in _NOT_CLUSTER_OPTIONS:
            raise TypeError(f"whiten_on_cluster() does not take the option {name}=")
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    words = _option_words(options) + ["--out-dir=" + os.fsdecode(out_dir), "--"]
    words += [os.fsdecode(path) for path in inputs]
    return _run(client, words, ship_bytes, quiet)


def _seconds(text):
    """A wait in seconds: a finite number above 0 (Dask fails on nan and
    inf, and misreads a negative one)."""
    try:
        seconds = float(text)
    except ValueError:
        seconds = math.nan
    if not 0 < seconds < math.inf:
        raise argparse.ArgumentTypeError(f"takes a number of seconds above 0, not {text!r}")
    return seconds


def _parser():
    parser = argparse.ArgumentParser(
        prog="python3 -m nuv_bkgremoval.cluster",
        description="Whitens the paper background of scanned pages on a Dask cluster, "
                    "as bkgremoval does; every other option is bkgremoval's.",
        epilog="The options of bkgremoval follow (the same INPUT and option words):\n\n"
               + _native.command_usage(),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scheduler", required=True, metavar="ADDRESS",
                        help="the Dask scheduler, e.g. tcp://HOST:8786 (tls:// with Dask's "
                             "certificate settings)")
    parser.add_argument("--ship-bytes", action="store_true",
                        help="send the inputs' bytes to the workers and write the results "
                             "here, for workers without the shared folder")
    parser.add_argument("--progress", choices=("auto", "bar", "lines", "none"), default="auto",
                        metavar="MODE",
                        help="auto (a bar on a terminal), bar (one for the whole batch: files, "
                             "pages, pages per second), lines or none (the page lines alone)")
    parser.add_argument("--connect-timeout", type=_seconds, default=30, metavar="SECONDS",
                        help="how long to wait for the scheduler (default 30)")
    return parser


def main(argv=None):
    parser = _parser()
    own, words = parser.parse_known_args(argv)
    quiet = any(word in ("-q", "--quiet") for word in words)
    for word in words:
        if word in ("-o", "--output", "-", "--dry-run") or word.startswith("--output="):
            parser.error(f"{word} is not for a cluster batch: the outputs go under --out-dir "
                         "or replace their inputs")
    try:
        _native.plan_command(words)  # usage errors before connecting
    except ValueError as error:
        parser.exit(2, f"bkgremoval: {error} (see --help)\n")
    except OSError as error:
        parser.exit(2, f"bkgremoval: {error}\n")
    from distributed import Client
    try:
        client = Client(own.scheduler, timeout=own.connect_timeout)
    except (OSError, TimeoutError) as error:
        parser.exit(3, f"bkgremoval: cannot reach the scheduler {own.scheduler}: {error}\n")
    except (ValueError, TypeError) as error:
        # An address Dask cannot parse, or tls:// without its certificate
        # settings: the command line's fault, not the network's.
        parser.exit(2, f"bkgremoval: cannot use the scheduler address {own.scheduler}: "
                       f"{error}\n")
    try:
        result = _run(client, words, own.ship_bytes, quiet, bar=own.progress)
    except KeyboardInterrupt:
        # Dask does not stop a task that runs: with named files the worker
        # still writes its output; shipped results would come back to this
        # client, which is gone.
        if own.ship_bytes:
            print("bkgremoval: interrupted; the files being whitened were not written",
                  file=sys.stderr)
        else:
            print("bkgremoval: interrupted; the files the workers had begun are finished, "
                  "the rest not started", file=sys.stderr)
        return 130
    finally:
        client.close()
    if not quiet:
        summary = (f"{result.pages} page{'s' * (result.pages != 1)} of "
                   f"{len(result.written)} file{'s' * (len(result.written) != 1)} whitened "
                   f"in {result.seconds:.2f} s")
        if result.skipped:
            summary += f"; {len(result.skipped)} left as they were"
        if result.failed:
            summary += f"; {len(result.failed)} failed"
        print(summary)
    return 1 if result.failed else 0


if __name__ == "__main__":
    # Through the package's own module, so that what is sent to the workers
    # refers to functions they can import.
    from nuv_bkgremoval.cluster import main as _main

    sys.exit(_main())
