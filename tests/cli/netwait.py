"""What the CLI tests wait with: a free port on loopback, and a condition
looked at until it holds, a deadline passes or the process it waits on ends.
"""
import socket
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
