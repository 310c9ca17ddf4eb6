"""What the CLI tests wait with: a free port on loopback, a condition
looked at until it holds, a deadline passes or the process it waits on ends,
and the end of a process they started.
"""
import socket
import subprocess
import time


def free_port():
    """A TCP port on 127.0.0.1 that nothing was bound to a moment ago."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(cond, seconds, step=0.05, proc=None):
    """cond()'s first true value, looked at every step seconds. After the
    deadline, or once proc (a Popen) has ended, cond()'s value of one last
    look: false unless it came true just then."""
    deadline = time.monotonic() + seconds
    while True:
        ended = proc is not None and proc.poll() is not None
        got = cond()
        if got or ended or time.monotonic() >= deadline:
            return got
        time.sleep(step)


def end(proc, kill=False, seconds=10):
    """Stops proc (a Popen) if it still runs, with SIGTERM or SIGKILL, waits
    for it and closes its pipes, so that no test leaves a process or a pipe
    to the next. One that outlives SIGTERM by seconds is killed, and the
    TimeoutExpired still raised: not ending is the fault the test reports."""
    try:
        if proc.poll() is None:
            if kill:
                proc.kill()
            else:
                proc.terminate()
            try:
                proc.wait(seconds)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                raise
    finally:
        for f in (proc.stdin, proc.stdout, proc.stderr):
            if f is not None:
                try:
                    f.close()
                except BrokenPipeError:  # stdin's unread rest: the reader is gone
                    pass
    return proc.returncode
